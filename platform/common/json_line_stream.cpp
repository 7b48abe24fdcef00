#include "platform/common/json_line_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarnell {

std::string JsonLine(const nlohmann::json& record) {
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

JsonLineStream::~JsonLineStream() {
  if (fd_ >= 0) close(fd_);
}

bool JsonLineStream::Open(const std::string& path, const char* kind, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // A device takes the open and fails only the writes (/dev/full), which a
  // run would find after it had sent its commands: the lines go to a
  // regular file or a pipe, known to take them before anything is sent.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
    error = std::string("it is ") +
            (S_ISCHR(info.st_mode) ? "a character device" : S_ISBLK(info.st_mode) ? "a block device" : "no file") +
            "; " + kind + " goes to a regular file or a pipe";
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  Adopt(fd);
  return true;
}

void JsonLineStream::Adopt(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  errno_ = 0;
}

void JsonLineStream::Write(const nlohmann::json& record) {
  if (fd_ < 0 || errno_ != 0) return;
  const int savedErrno = errno;
  const std::string line = JsonLine(record);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      errno_ = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  errno = savedErrno;
}

bool JsonLineStream::Close(std::string& why) {
  if (fd_ >= 0 && close(fd_) != 0 && errno_ == 0) errno_ = errno;
  fd_ = -1;
  if (errno_ == 0) return true;
  why = std::strerror(errno_);
  return false;
}

}  // namespace quarnell
