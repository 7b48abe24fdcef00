#include "passthrough/sha256.h"

// OpenSSL's plain SHA-256 functions, not its EVP layer: EVP brings the whole
// provider machinery into the statically linked program, and the dynamic
// loader's relocations of its tables cost more than the rest of a short run's
// start-up. These functions are marked deprecated in OpenSSL 3 but kept.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace quarnell {
namespace {

SHA256_CTX* Context(void* p) { return static_cast<SHA256_CTX*>(p); }

SHA256_CTX* NewContext() {
  auto* c = new SHA256_CTX;
  SHA256_Init(c);
  return c;
}

}  // namespace

Sha256::Sha256() : context_(NewContext()) {}

Sha256::~Sha256() { delete Context(context_); }

Sha256::Sha256(const Sha256& other) : context_(new SHA256_CTX(*Context(other.context_))) {}

Sha256& Sha256::operator=(const Sha256& other) {
  *Context(context_) = *Context(other.context_);
  return *this;
}

void Sha256::Update(const std::uint8_t* bytes, std::size_t size) {
  if (size > 0) SHA256_Update(Context(context_), bytes, size);
}

std::string Sha256::Hex() const {
  SHA256_CTX copy = *Context(context_);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &copy);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

void Sha256::Reset() { SHA256_Init(Context(context_)); }

std::string Sha256Of(const std::uint8_t* bytes, std::size_t size) {
  Sha256 digest;
  digest.Update(bytes, size);
  return digest.Hex();
}

}  // namespace quarnell
