// Where a flash reads its image from. The default reads the file; a caller
// (a test) may put a reader of its own in its place, for example one that
// fails partway through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quarnell {

class ImageReader {
 public:
  enum class OpenResult { Opened, CannotOpen, NotRegularFile };

  virtual ~ImageReader() = default;
  virtual OpenResult Open(const char* path) = 0;
  // The image's size in bytes, as found when it was opened.
  virtual std::uint64_t Size() const = 0;
  // Reads exactly n bytes at the current position; false on a read error or
  // when fewer bytes are there.
  virtual bool Read(std::uint8_t* buffer, std::size_t n) = 0;
  // Back to the start of the image.
  virtual bool Rewind() = 0;
};

// The image file, opened without blocking (a FIFO must not hang the run)
// and accepted only as a regular file.
class FileImageReader : public ImageReader {
 public:
  FileImageReader() = default;
  ~FileImageReader() override;
  FileImageReader(const FileImageReader&) = delete;
  FileImageReader& operator=(const FileImageReader&) = delete;

  OpenResult Open(const char* path) override;
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint8_t* buffer, std::size_t n) override;
  bool Rewind() override;

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

// The image file with a fault in its reading, for rehearsals: a read error
// (EIO) on block k of the download, or the file ending right after block k
// as if it had shrunk (the file itself is left alone). Blocks count from the
// start of the download: the reads that check the image beforehand are not
// faulted, and every rewind starts the count again.
class FaultyImageReader : public FileImageReader {
 public:
  enum class Fault { ReadError, EndsAfter };
  FaultyImageReader(Fault fault, std::uint32_t block) : fault_(fault), block_(block) {}

  bool Read(std::uint8_t* buffer, std::size_t n) override;
  bool Rewind() override;

 private:
  Fault fault_;
  std::uint32_t block_;
  bool downloading_ = false;
  std::uint32_t read_ = 0;
};

}  // namespace quarnell
