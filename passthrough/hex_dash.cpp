/*
 * Formats bytes as dash-joined hexadecimal in a newly allocated text.
 */
#include "passthrough/hex_dash.h"

#include <cstdio>

#include "passthrough/alloc.h"

namespace quarnell {

char* FormatHexDash(const std::uint8_t* bytes, std::size_t count) {
  if (bytes == nullptr || count == 0) return nullptr;
  // Three characters per byte plus three spare: bytes 00 AB 1F need eight characters and a
  // terminator, and get 12.
  const std::size_t size = 3 * (count + 1);
  char* text = static_cast<char*>(CallocOrExit(3, count + 1));
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i)
    at += static_cast<std::size_t>(std::snprintf(text + at, size - at, i == 0 ? "%02X" : "-%02X", bytes[i]));
  return text;
}

}  // namespace quarnell
