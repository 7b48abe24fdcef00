// The SHA-256 of a file, read in blocks: what the history records of an image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarnell {

struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

// None when the file cannot be read to its end, or is no regular file of at
// most the largest image's size (it is then not read at all).
std::optional<FileDigest> DigestFile(const std::string& path);

}  // namespace quarnell
