#include "platform/common/dos_names.h"

#include <cstring>

#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"

namespace quarnell {

namespace {

// ASCII only, whatever the locale: the names compared are the port
// interface's (device names, registry keys and values), and a name must
// match the same way in every program and on every system.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string LowerCase(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::optional<std::string> DosNameFromPath(const char* path) {
  static constexpr char kPrefix[] = "\\\\.\\";
  if (path == nullptr || std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0) return std::nullopt;
  return LowerCase(path + sizeof kPrefix - 1);
}

std::uint32_t WriteDosDeviceList(const std::vector<std::string>& names, char* buffer, std::uint32_t size) {
  std::string list;
  for (const std::string& name : names) {
    list += name;
    list += '\0';
  }
  list += '\0';
  if (list.size() > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, list.data(), list.size());
  return static_cast<std::uint32_t>(list.size());
}

}  // namespace quarnell
