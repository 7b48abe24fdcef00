// SHA-256 through the system's own cryptography (BCrypt) on Windows.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>

#include "passthrough/sha256.h"

namespace quarnell {
namespace {

// The first call opens the provider and every later call gets the same handle, since C++
// initialises a local static once even when threads race. A failed open is kept as null, so it is
// not tried again.
BCRYPT_ALG_HANDLE Algorithm() {
  static BCRYPT_ALG_HANDLE const algorithm = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) h = nullptr;
    return h;
  }();
  return algorithm;
}

BCRYPT_HASH_HANDLE NewHash() {
  BCRYPT_HASH_HANDLE h = nullptr;
  // With no object buffer given, BCrypt allocates the hash object itself. With no secret, it is a
  // plain hash and not an HMAC.
  if (Algorithm() == nullptr || BCryptCreateHash(Algorithm(), &h, nullptr, 0, nullptr, 0, 0) != 0) return nullptr;
  return h;
}

BCRYPT_HASH_HANDLE Copy(void* from) {
  BCRYPT_HASH_HANDLE h = nullptr;
  if (from == nullptr || BCryptDuplicateHash(from, &h, nullptr, 0, 0) != 0) return nullptr;
  return h;
}

void Destroy(void* h) {
  if (h != nullptr) BCryptDestroyHash(h);
}

}  // namespace

Sha256::Sha256() : context_(NewHash()) {}

Sha256::~Sha256() { Destroy(context_); }

Sha256::Sha256(const Sha256& other) : context_(Copy(other.context_)) {}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) {
    Destroy(context_);
    context_ = Copy(other.context_);
  }
  return *this;
}

void Sha256::Update(const std::uint8_t* bytes, std::size_t size) {
  while (context_ != nullptr && size > 0) {
    // BCrypt takes a 32-bit length while size_t may be wider, so long input goes in pieces of at
    // most 0x40000000 bytes: 0x50000000 bytes go as 0x40000000 and then 0x10000000.
    const ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    BCryptHashData(context_, const_cast<PUCHAR>(bytes), chunk, 0);
    bytes += chunk;
    size -= chunk;
  }
}

std::string Sha256::Hex() const {
  // Finishing ends a BCrypt hash, so a duplicate is finished and context_ can still take more
  // bytes.
  BCRYPT_HASH_HANDLE copy = Copy(context_);
  unsigned char digest[32];
  const bool ok = copy != nullptr && BCryptFinishHash(copy, digest, sizeof digest, 0) == 0;
  Destroy(copy);
  if (!ok) return "";
  std::string hex;
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

void Sha256::Reset() {
  Destroy(context_);
  context_ = NewHash();
}

std::string Sha256Of(const std::uint8_t* bytes, std::size_t size) {
  Sha256 digest;
  digest.Update(bytes, size);
  return digest.Hex();
}

}  // namespace quarnell
