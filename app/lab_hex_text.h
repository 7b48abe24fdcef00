// Bytes as a lab file's hex text: upper-case pairs separated by blanks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarnell {

inline std::string LabHexText(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace quarnell
