#include "history/image_digest.h"

#include <vector>

#include "controller/firmware_flash.h"
#include "os/os_files.h"
#include "passthrough/sha256.h"

namespace quarnell {

std::optional<FileDigest> DigestFile(const std::string& path) {
  // Only what could be an image is read: a regular file no larger than the
  // largest image. A device or a FIFO would be read without end (or waited
  // on), so it is opened without waiting and refused.
  constexpr std::uint64_t kLargest = std::uint64_t{kMaxFirmwareBlocks} * kFirmwareBlockSize;
  const os::OpenedForReading file = os::OpenForReading(path);
  if (file.fd < 0) return std::nullopt;
  if (file.size > kLargest) {
    os::CloseFile(file.fd);
    return std::nullopt;
  }
  Sha256 running;
  FileDigest digest;
  std::vector<std::uint8_t> block(65536);
  long n = 0;
  // Bounded as well should the file grow while it is read.
  while (digest.size <= kLargest && (n = os::ReadSome(file.fd, block.data(), block.size())) > 0) {
    running.Update(block.data(), static_cast<std::size_t>(n));
    digest.size += static_cast<std::uint64_t>(n);
  }
  os::CloseFile(file.fd);
  if (n < 0 || digest.size > kLargest) return std::nullopt;
  digest.sha256 = running.Hex();
  if (digest.sha256.empty()) return std::nullopt;
  return digest;
}

}  // namespace quarnell
