#include "platform/common/bounded_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "os/os_files.h"

namespace quarnell {
namespace {

std::string SizeText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) os::CloseFile(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A UTF-16 byte-order mark (either byte order) at the start.
bool StartsAsUtf16(const std::string& text) {
  if (text.size() < 2) return false;
  const auto first = static_cast<unsigned char>(text[0]), second = static_cast<unsigned char>(text[1]);
  return (first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF);
}

}  // namespace

FileRead ReadBoundedTextFile(const std::string& path, std::size_t maxBytes, std::string& text,
                             std::string& error) {
  text.clear();
  // Opened without waiting: opening a FIFO for reading would otherwise wait for a writer.
  const os::OpenedForReading opened = os::OpenForReading(path);
  if (opened.error != 0) {
    if (opened.error == ENOENT) return FileRead::Missing;
    error = "cannot be opened: " + os::ErrorText(opened.error);
    return FileRead::Refused;
  }
  if (!opened.regular) {
    error = std::string("is ") + opened.kind + ", not a regular file";
    return FileRead::Refused;
  }
  Fd fd(opened.fd);
  if (opened.size > maxBytes) {
    error = "is larger than " + SizeText(maxBytes) + " (" + std::to_string(opened.size) + " bytes)";
    return FileRead::Refused;
  }
  // Read at most one byte past the bound, so that a file that grows while
  // it is read is refused as well.
  text.resize(static_cast<std::size_t>(opened.size));
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) {
      if (text.size() > maxBytes) break;
      text.resize(std::min(maxBytes + 1, text.size() + 4096));
    }
    const long n = os::ReadSome(fd.get(), text.data() + have, text.size() - have);
    if (n < 0) {
      error = "cannot be read: " + os::ErrorText(errno);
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
  // Windows editors save "Unicode" text as UTF-16 with a byte-order mark;
  // read as UTF-8 it is a string of NUL bytes that no parser names plainly.
  if (StartsAsUtf16(text)) {
    error = "is UTF-16 text; save it as UTF-8";
    text.clear();
    return FileRead::Refused;
  }
  return FileRead::Read;
}

}  // namespace quarnell
