// Bytes as dash-joined upper-case hexadecimal text: 00-AB-1F.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnell {

// A new text (release with SafeFree); null for null bytes or a count of 0.
char* FormatHexDash(const std::uint8_t* bytes, std::size_t count);

}  // namespace quarnell
