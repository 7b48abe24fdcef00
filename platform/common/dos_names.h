// The DOS device namespace as both backends serve it: names compared without
// case, opened as "\\.\NAME", and listed zero-terminated with an empty name
// at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnell {

std::string LowerCase(std::string text);
// Whether two names are the same but for the case of their ASCII letters.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// The DOS name a device path opens, in lower case; none when the path does
// not start with "\\.\".
std::optional<std::string> DosNameFromPath(const char* path);

// Writes the names, each zero-terminated, and an empty name into buffer.
// The characters stored; 0, with ERROR_INSUFFICIENT_BUFFER as the last
// error, when they do not fit.
std::uint32_t WriteDosDeviceList(const std::vector<std::string>& names, char* buffer, std::uint32_t size);

}  // namespace quarnell
