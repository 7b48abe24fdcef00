#include "platform/common/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quarnell {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string SizeText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

FileRead ReadBoundedTextFile(const std::string& path, std::size_t maxBytes, std::string& text,
                             std::string& error) {
  text.clear();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const int why = errno;
    if (why == ENOENT) return FileRead::Missing;
    error = "cannot be opened: " + std::string(std::strerror(why));
    return FileRead::Refused;
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) {
    error = "cannot be examined: " + std::string(std::strerror(errno));
    return FileRead::Refused;
  }
  if (!S_ISREG(info.st_mode)) {
    error = std::string("is ") + KindOf(info.st_mode) + ", not a regular file";
    return FileRead::Refused;
  }
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    error = "is larger than " + SizeText(maxBytes) + " (" + std::to_string(info.st_size) + " bytes)";
    return FileRead::Refused;
  }
  // Read at most one byte past the bound, so that a file that grows while
  // it is read is refused as well.
  text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) {
      if (text.size() > maxBytes) break;
      text.resize(std::min(maxBytes + 1, text.size() + 4096));
    }
    const ssize_t n = read(fd.get(), text.data() + have, text.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot be read: " + std::string(std::strerror(errno));
      text.clear();
      return FileRead::Refused;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  text.resize(have);
  if (have > maxBytes) {
    error = "is larger than " + SizeText(maxBytes);
    text.clear();
    return FileRead::Refused;
  }
  return FileRead::Read;
}

}  // namespace quarnell
