#include "controller/image_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarnell {

FileImageReader::~FileImageReader() {
  if (file_ != nullptr) std::fclose(file_);
}

ImageReader::OpenResult FileImageReader::Open(const char* path) {
  if (path == nullptr || file_ != nullptr) return OpenResult::CannotOpen;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenResult::CannotOpen;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return OpenResult::NotRegularFile;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file_ = fdopen(fd, "rb");
  if (file_ == nullptr) {
    close(fd);
    return OpenResult::CannotOpen;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  return OpenResult::Opened;
}

bool FileImageReader::Read(std::uint8_t* buffer, std::size_t n) {
  return file_ != nullptr && std::fread(buffer, 1, n, file_) == n;
}

bool FileImageReader::Rewind() { return file_ != nullptr && std::fseek(file_, 0, SEEK_SET) == 0; }

bool FaultyImageReader::Read(std::uint8_t* buffer, std::size_t n) {
  if (!downloading_) return FileImageReader::Read(buffer, n);
  ++read_;
  if ((fault_ == Fault::ReadError && read_ == block_) || (fault_ == Fault::EndsAfter && read_ > block_)) {
    errno = fault_ == Fault::ReadError ? EIO : 0;
    return false;
  }
  return FileImageReader::Read(buffer, n);
}

bool FaultyImageReader::Rewind() {
  downloading_ = true;
  read_ = 0;
  return FileImageReader::Rewind();
}

}  // namespace quarnell
