/*
 * Turns command-line words into numbers and bytes, refusing a word as a whole when one character
 * does not fit. Lists and addresses are cut by Split and each piece goes through ParseDecimal; the
 * hexadecimal readers build on HexValue. Nothing is shared between calls, but a refused call may
 * leave its output partly filled, so callers should use it only after true.
 */
#include "cli/cli_args.h"

namespace quarnell {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal digits only (no sign, no blank, no prefix), at most max.
bool ParseDecimal(const std::string& word, long max, long& value) {
  // Nine digits at most keep the sum below 2^31, so it cannot overflow even a 32-bit long; leading
  // zeros count towards the nine.
  if (word.empty() || word.size() > 9) return false;
  value = 0;
  for (char c : word) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= max;
}

// Empty pieces are kept: "1,,2" gives "1", "" and "2", and ParseDecimal then refuses the empty
// one.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> words;
  std::string::size_type start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    words.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return words;
    start = at + 1;
  }
}

}  // namespace

bool ParseControllerList(const std::string& text, std::vector<int>& numbers, std::string& badWord) {
  for (const std::string& word : Split(text, ',')) {
    long n = 0;
    if (!ParseDecimal(word, kMaxControllerNumber, n) || n < 1) {
      badWord = word;
      return false;
    }
    // Appends without clearing, and keeps duplicates.
    numbers.push_back(static_cast<int>(n));
  }
  return true;
}

bool ParseDeviceAddress(const std::string& text, DeviceAddress& address, std::string& badWord) {
  const std::vector<std::string> words = Split(text, ':');
  if (words.size() != 4) {
    badWord = text;
    return false;
  }
  int* fields[] = {&address.port, &address.path, &address.target, &address.lun};
  for (std::size_t i = 0; i < 4; ++i) {
    long n = 0;
    if (!ParseDecimal(words[i], 255, n)) {
      badWord = words[i];
      return false;
    }
    *fields[i] = static_cast<int>(n);
  }
  return true;
}

bool ParseCdbHex(const std::string& text, std::vector<std::uint8_t>& bytes, std::string& badWord) {
  bytes.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    // Skips one separator at most, so "12--00" fails on the second '-', and "12-" fails because no
    // pair follows.
    if (!bytes.empty() && (text[i] == '-' || text[i] == ':' || text[i] == ' ')) ++i;  // between pairs only
    const int high = i < text.size() ? HexValue(text[i]) : -1;
    const int low = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    // Tested before the push, so a 17th pair is refused.
    if (high < 0 || low < 0 || bytes.size() == 16) {
      badWord = text;
      return false;
    }
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
  if (bytes.empty()) {
    badWord = text;
    return false;
  }
  return true;
}

bool CheckFcAddressArgument(const std::string& text, std::string& badWord) {
  bool ok = !text.empty() && text.size() <= 4;
  for (char c : text) ok = ok && HexValue(c) >= 0;
  if (!ok) badWord = text;
  return ok;
}

bool ParseHexByte(const std::string& text, std::uint8_t& value) {
  if (text.empty() || text.size() > 2) return false;
  int v = 0;
  for (char c : text) {
    if (HexValue(c) < 0) return false;
    v = v * 16 + HexValue(c);
  }
  // Two digits reach 255 at most, so the cast loses nothing; a refused word leaves value
  // untouched.
  value = static_cast<std::uint8_t>(v);
  return true;
}

}  // namespace quarnell
