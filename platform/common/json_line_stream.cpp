#include "platform/common/json_line_stream.h"

#include <cerrno>

#include "os/os_files.h"

namespace quarnell {

std::string JsonLine(const nlohmann::json& record) {
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

JsonLineStream::~JsonLineStream() {
  if (fd_ >= 0) os::CloseFile(fd_);
}

bool JsonLineStream::Open(const std::string& path, const char* kind, std::string& error) {
  // A device takes the open and fails only the writes (/dev/full), which a
  // run would find after it had sent its commands: the lines go to a
  // regular file or a pipe, known to take them before anything is sent.
  const os::OpenedForWriting opened = os::OpenForWriting(path);
  if (opened.fd < 0) {
    error = opened.error != 0 ? os::ErrorText(opened.error)
                              : std::string("it is ") + opened.kind + "; " + kind + " goes to a regular file or a pipe";
    return false;
  }
  Adopt(opened.fd);
  return true;
}

void JsonLineStream::Adopt(int fd) {
  if (fd_ >= 0) os::CloseFile(fd_);
  fd_ = fd;
  errno_ = 0;
}

void JsonLineStream::Write(const nlohmann::json& record) {
  if (fd_ < 0 || errno_ != 0) return;
  const int savedErrno = errno;
  const std::string line = JsonLine(record);
  if (!os::WriteAll(fd_, line.data(), line.size())) errno_ = errno != 0 ? errno : EIO;
  errno = savedErrno;
}

bool JsonLineStream::Close(std::string& why) {
  if (fd_ >= 0 && !os::CloseFile(fd_) && errno_ == 0) errno_ = errno;
  fd_ = -1;
  if (errno_ == 0) return true;
  why = os::ErrorText(errno_);
  return false;
}

}  // namespace quarnell
