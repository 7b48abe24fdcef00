/*
 * Checks and converts single JSON values, throwing LabFileFault at the first thing that does not
 * fit. The readers build on each other: ReadByte, ReadError and ReadCode leave plain numbers to
 * ReadUnsigned, and ReadHex and ReadOptionalString leave the type check to ReadString. They share
 * no state; the caller passes the JSON path along, and it serves only for the message.
 */
#include "platform/lab/lab_values.h"

#include <algorithm>
#include <cctype>

#include "passthrough/port_errors.h"

namespace quarnell::lab {

using nlohmann::json;

void RequireObject(const json& j, const std::string& path,
                   std::initializer_list<const char*> allowed) {
  if (!j.is_object()) throw LabFileFault(path, "expected an object");
  for (const auto& item : j.items()) {
    const std::string& key = item.key();
    if (key == "comment") continue;
    // Only unknown keys are caught here; a missing key is left for the caller to notice.
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }))
      throw LabFileFault(path + "/" + key, "unknown key");
  }
}

std::uint64_t ReadUnsigned(const json& j, const std::string& path, std::uint64_t max) {
  const std::string what = "expected a whole number from 0 to " + std::to_string(max);
  if (!j.is_number_integer()) throw LabFileFault(path, what);
  // The sign is tested before the conversion, as -1 would become 18446744073709551615 and pass
  // under a large enough max. Values stored as unsigned skip the test, because one of 2^63 or more
  // would look negative as an int64.
  if (!j.is_number_unsigned() && j.get<std::int64_t>() < 0) throw LabFileFault(path, what);
  const auto value = j.get<std::uint64_t>();
  if (value > max) throw LabFileFault(path, what);
  return value;
}

std::uint8_t ReadByte(const json& j, const std::string& path) {
  return static_cast<std::uint8_t>(ReadUnsigned(j, path, 255));
}

bool ReadBool(const json& j, const std::string& path) {
  if (!j.is_boolean()) throw LabFileFault(path, "expected true or false");
  return j.get<bool>();
}

std::string ReadString(const json& j, const std::string& path) {
  if (!j.is_string()) throw LabFileFault(path, "expected a text");
  return j.get<std::string>();
}

std::uint32_t ReadError(const json& j, const std::string& path) {
  if (j.is_string()) {
    if (auto code = ErrorNumberFromName(j.get<std::string>())) return *code;
    throw LabFileFault(path, "unknown error name \"" + j.get<std::string>() +
                                 "\" (use a number or a name such as ERROR_GEN_FAILURE)");
  }
  const auto code = static_cast<std::uint32_t>(ReadUnsigned(j, path, 0xFFFFFFFFu));
  // 0 is ERROR_SUCCESS and would report no error at all.
  if (code == 0) throw LabFileFault(path, "an error number must not be 0");
  return code;
}

std::vector<std::uint8_t> ReadHex(const json& j, const std::string& path) {
  const std::string text = ReadString(j, path);
  std::vector<std::uint8_t> bytes;
  // Holds the first digit of a pair until the second comes, or -1 between pairs. For "1A 2b", 1
  // waits and A completes 1 * 16 + 10 = 26, the blank is skipped, and 2b gives 43. "1 A" is
  // refused at the blank, and an empty text gives no bytes.
  int pending = -1;
  for (char c : text) {
    if (c == ' ' || c == '-' || c == ':' || c == '\n' || c == '\t') {
      if (pending >= 0) throw LabFileFault(path, "odd number of hex digits in a byte");
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw LabFileFault(path, std::string("'") + c + "' is not a hex digit");
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (pending < 0) {
      pending = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
      pending = -1;
    }
  }
  if (pending >= 0) throw LabFileFault(path, "odd number of hex digits");
  return bytes;
}

std::uint64_t ReadCode(const json& j, const std::string& path, std::uint64_t max) {
  if (j.is_string()) {
    const std::string text = j.get<std::string>();
    std::size_t used = 0;
    std::uint64_t value = 0;
    // The prefix is required, so the text "24" is refused while the number 24 is taken; a bare
    // "0x" is too short.
    bool ok = text.size() > 2 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0);
    if (ok) {
      try {
        value = std::stoull(text.substr(2), &used, 16);
      } catch (const std::exception&) {
        ok = false;
      }
    }
    // stoull stops quietly at the first character it cannot use, so the count it read must match
    // the text after the prefix: "0x18" reads 2 of 2 and gives 24, "0x1G" reads 1 of 2 and is
    // refused.
    if (!ok || used != text.size() - 2 || value > max)
      throw LabFileFault(path, "expected a number from 0 to " + std::to_string(max) +
                                   " or hexadecimal text such as \"0x1A\"");
    return value;
  }
  return ReadUnsigned(j, path, max);
}

std::optional<std::string> ReadOptionalString(const json& obj, const char* key,
                                              const std::string& path) {
  // The key must be known to exist before obj[key], because indexing a const object by a missing
  // key is undefined.
  if (!obj.contains(key) || obj[key].is_null()) return std::nullopt;
  return ReadString(obj[key], path + "/" + key);
}

}  // namespace quarnell::lab
