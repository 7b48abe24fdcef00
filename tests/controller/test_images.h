// Image files for flash tests: written to the test's temporary directory.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/firmware_flash.h"
#include "controller/image_reader.h"
#include "platform/lab/lab_firmware.h"

namespace quarnell::testing {

inline std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "quarnell-" + std::to_string(getpid()) + "-" + name;
}

// A directory at path.
inline void MakeDirectoryAt(const std::string& path) { std::filesystem::create_directory(path); }

// A FIFO at path; false where the file system has none (Windows).
inline bool MakeFifoAt(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return false;
#else
  return mkfifo(path.c_str(), 0600) == 0;
#endif
}

// size bytes that start with head and differ from block to block.
inline std::string WriteImage(const std::string& path, std::size_t size, const std::string& head = "LAB FIRMWARE 9.99") {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < size; ++i)
    out.put(i < head.size() ? head[i] : static_cast<char>((i / 32768) * 7 + i % 251));
  return path;
}

inline std::string FileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return lab::Sha256Hex(bytes.data(), bytes.size());
}

// The image file, truncated for real right after block k of the download
// was read (the reads that check the image beforehand, and every rewind,
// start the count again).
class TruncatingImageReader : public FileImageReader {
 public:
  explicit TruncatingImageReader(std::uint32_t block) : block_(block) {}

  OpenResult Open(const char* path) override {
    path_ = path != nullptr ? path : "";
    return FileImageReader::Open(path);
  }
  bool Read(std::uint8_t* buffer, std::size_t n) override {
    const bool ok = FileImageReader::Read(buffer, n);
    if (downloading_ && ++read_ == block_ && truncate(path_.c_str(), static_cast<off_t>(block_ * n + 100)) != 0)
      ADD_FAILURE() << "cannot shrink " << path_;
    return ok;
  }
  bool Rewind() override {
    downloading_ = true;
    read_ = 0;
    return FileImageReader::Rewind();
  }

 private:
  std::uint32_t block_;
  std::string path_;
  bool downloading_ = false;
  std::uint32_t read_ = 0;
};

}  // namespace quarnell::testing
