// Values as a lab file writes them: bytes as hex text, error numbers by
// their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "passthrough/port_errors.h"

namespace quarnell {

// Upper-case pairs separated by blanks.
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

// The error's name ("ERROR_GEN_FAILURE"), or its number when it has none.
inline nlohmann::ordered_json LabErrorValue(std::uint32_t error) {
  if (const char* name = ErrorName(error)) return name;
  return error;
}

}  // namespace quarnell
