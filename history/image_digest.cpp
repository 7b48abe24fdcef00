#include "history/image_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "controller/firmware_flash.h"
#include "passthrough/sha256.h"

namespace quarnell {

std::optional<FileDigest> DigestFile(const std::string& path) {
  // Only what could be an image is read: a regular file no larger than the
  // largest image. A device or a FIFO would be read without end (or waited
  // on), so it is opened without blocking and refused.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > std::uint64_t{kMaxFirmwareBlocks} * kFirmwareBlockSize) {
    close(fd);
    return std::nullopt;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fdopen(fd, "rb"), std::fclose);
  if (!file) {
    close(fd);
    return std::nullopt;
  }
  Sha256 running;
  FileDigest digest;
  std::vector<std::uint8_t> block(65536);
  std::size_t n;
  // Bounded as well should the file grow while it is read.
  while (digest.size <= std::uint64_t{kMaxFirmwareBlocks} * kFirmwareBlockSize &&
         (n = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
    running.Update(block.data(), n);
    digest.size += n;
  }
  if (std::ferror(file.get()) || digest.size > std::uint64_t{kMaxFirmwareBlocks} * kFirmwareBlockSize)
    return std::nullopt;
  digest.sha256 = running.Hex();
  return digest;
}

}  // namespace quarnell
