#include "os/device_names.h"

#include <string>

namespace quarnell::os {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool StartsWithLetters(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && SameLetters(text.substr(0, start.size()), start);
}

// A port's number after COM or LPT: a digit, or the superscripts one to three
// (in UTF-8), which Windows takes for the digits there.
bool IsPortNumber(std::string_view text) {
  if (text.size() == 1) return text[0] >= '0' && text[0] <= '9';
  return text == "\xC2\xB9" || text == "\xC2\xB2" || text == "\xC2\xB3";
}

// The last part's name before any extension or colon, trailing spaces
// dropped, is one Windows keeps for a device in every directory.
bool IsReservedName(std::string_view last) {
  std::string_view base = last.substr(0, last.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (SameLetters(base, name)) return true;
  return (StartsWithLetters(base, "COM") || StartsWithLetters(base, "LPT")) && IsPortNumber(base.substr(3));
}

// The path's last part: after its last separator, or after a drive ("C:NUL").
std::string_view LastPart(std::string_view path) {
  std::size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  if (cut == 0 && path.size() >= 2 && path[1] == ':') cut = 2;
  return path.substr(cut);
}

// What follows \\.\, \\?\ or \??\ when the path starts with one of them.
bool InDeviceNamespace(std::string_view path, std::string_view& rest) {
  if (path.size() < 4 || !IsSeparator(path[0]) || !IsSeparator(path[3])) return false;
  const bool win32 = IsSeparator(path[1]) && (path[2] == '.' || path[2] == '?');
  const bool nt = path[1] == '?' && path[2] == '?';
  if (!win32 && !nt) return false;
  rest = path.substr(4);
  return true;
}

}  // namespace

const char* WindowsDeviceKind(std::string_view path) {
  std::string_view rest;
  if (InDeviceNamespace(path, rest)) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view first = rest.substr(0, end);
    const bool more = end + 1 < rest.size();  // something after the first part
    const bool drive = first.size() == 2 && first[1] == ':' && Upper(first[0]) >= 'A' && Upper(first[0]) <= 'Z';
    const bool filePath = more && (drive || SameLetters(first, "UNC") || StartsWithLetters(first, "Volume{"));
    if (more && SameLetters(first, "pipe")) return nullptr;
    if (!filePath) return "a device";
  }
  return IsReservedName(LastPart(path)) ? "a character device" : nullptr;
}

}  // namespace quarnell::os
