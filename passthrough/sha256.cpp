#include "passthrough/sha256.h"

#include <openssl/evp.h>

#include <cstdio>

namespace quarnell {
namespace {

EVP_MD_CTX* Context(void* p) { return static_cast<EVP_MD_CTX*>(p); }

EVP_MD_CTX* NewContext() {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  if (c != nullptr) EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
  return c;
}

}  // namespace

Sha256::Sha256() : context_(NewContext()) {}

Sha256::~Sha256() { EVP_MD_CTX_free(Context(context_)); }

Sha256::Sha256(const Sha256& other) : context_(EVP_MD_CTX_new()) {
  if (context_ != nullptr) EVP_MD_CTX_copy_ex(Context(context_), Context(other.context_));
}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other && context_ != nullptr) EVP_MD_CTX_copy_ex(Context(context_), Context(other.context_));
  return *this;
}

void Sha256::Update(const std::uint8_t* bytes, std::size_t size) {
  if (context_ != nullptr && size > 0) EVP_DigestUpdate(Context(context_), bytes, size);
}

std::string Sha256::Hex() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = copy != nullptr && context_ != nullptr && EVP_MD_CTX_copy_ex(copy, Context(context_)) == 1 &&
                  EVP_DigestFinal_ex(copy, digest, &length) == 1;
  EVP_MD_CTX_free(copy);
  if (!ok) return "";
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

void Sha256::Reset() {
  if (context_ != nullptr) EVP_DigestInit_ex(Context(context_), EVP_sha256(), nullptr);
}

std::string Sha256Of(const std::uint8_t* bytes, std::size_t size) {
  Sha256 digest;
  digest.Update(bytes, size);
  return digest.Hex();
}

}  // namespace quarnell
