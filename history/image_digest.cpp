#include "history/image_digest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "controller/firmware_flash.h"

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
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  FileDigest digest;
  std::vector<unsigned char> block(65536);
  std::size_t n;
  // Bounded as well should the file grow while it is read.
  while (digest.size <= std::uint64_t{kMaxFirmwareBlocks} * kFirmwareBlockSize &&
         (n = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
    EVP_DigestUpdate(context.get(), block.data(), n);
    digest.size += n;
  }
  if (std::ferror(file.get()) || digest.size > std::uint64_t{kMaxFirmwareBlocks} * kFirmwareBlockSize)
    return std::nullopt;
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), hash, &length);
  static const char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    digest.sha256 += kHex[hash[i] >> 4];
    digest.sha256 += kHex[hash[i] & 0xF];
  }
  return digest;
}

}  // namespace quarnell
