// A running SHA-256: bytes go in as they arrive, the digest comes out as
// lower-case hex. Copies carry on independently from the same point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarnell {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);

  void Update(const std::uint8_t* bytes, std::size_t size);
  // The digest of everything so far; the running state is left as it was.
  std::string Hex() const;
  // Starts again from no bytes.
  void Reset();

 private:
  void* context_;  // the running state (SHA256_CTX; a BCrypt hash on Windows)
};

// The digest of one run of bytes.
std::string Sha256Of(const std::uint8_t* bytes, std::size_t size);

}  // namespace quarnell
