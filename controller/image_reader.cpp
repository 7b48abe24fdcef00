/*
 * Reads an image file through stdio in exact-size pieces, with a variant that fails at a chosen
 * block. A reader opens one file in its life, and Read and Rewind return false until Open has
 * succeeded.
 */
#include "controller/image_reader.h"

#include <cerrno>

#include "os/os_files.h"

namespace quarnell {

FileImageReader::~FileImageReader() {
  if (file_ != nullptr) std::fclose(file_);
}

ImageReader::OpenResult FileImageReader::Open(const char* path) {
  if (path == nullptr || file_ != nullptr) return OpenResult::CannotOpen;
  const os::OpenedForReading opened = os::OpenForReading(path);
  if (opened.error != 0) return OpenResult::CannotOpen;
  if (!opened.regular) return OpenResult::NotRegularFile;
  file_ = fdopen(opened.fd, "rb");
  // The stream owns the descriptor only once fdopen succeeds; until then it has to be closed by
  // hand.
  if (file_ == nullptr) {
    os::CloseFile(opened.fd);
    return OpenResult::CannotOpen;
  }
  size_ = opened.size;
  return OpenResult::Opened;
}

bool FileImageReader::Read(std::uint8_t* buffer, std::size_t n) {
  return file_ != nullptr && std::fread(buffer, 1, n, file_) == n;
}

bool FileImageReader::Rewind() { return file_ != nullptr && std::fseek(file_, 0, SEEK_SET) == 0; }

bool FaultyImageReader::Read(std::uint8_t* buffer, std::size_t n) {
  if (!downloading_) return FileImageReader::Read(buffer, n);
  ++read_;
  // With block_ 3, ReadError fails the third read, while EndsAfter lets three through and fails
  // from the fourth on.
  if ((fault_ == Fault::ReadError && read_ == block_) || (fault_ == Fault::EndsAfter && read_ > block_)) {
    errno = fault_ == Fault::ReadError ? EIO : 0;
    return false;
  }
  return FileImageReader::Read(buffer, n);
}

bool FaultyImageReader::Rewind() {
  // The first rewind marks the end of the checking pass, so faults start counting from here.
  downloading_ = true;
  read_ = 0;
  return FileImageReader::Rewind();
}

}  // namespace quarnell
