// The values of a lab file as its reader takes them: each reader checks one
// JSON value and returns what it holds, or throws LabFileFault naming the
// value's JSON path and what is wrong there. The file reader (lab_file.cpp)
// reads the sections out of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarnell::lab {

struct LabFileFault : std::runtime_error {
  LabFileFault(const std::string& path, const std::string& what)
      : std::runtime_error((path.empty() ? std::string("/") : path) + ": " + what) {}
};

// An object whose keys are all among allowed (or "comment").
void RequireObject(const nlohmann::json& j, const std::string& path, std::initializer_list<const char*> allowed);
std::uint64_t ReadUnsigned(const nlohmann::json& j, const std::string& path, std::uint64_t max);
std::uint8_t ReadByte(const nlohmann::json& j, const std::string& path);
bool ReadBool(const nlohmann::json& j, const std::string& path);
std::string ReadString(const nlohmann::json& j, const std::string& path);
// An error number, or its name ("ERROR_GEN_FAILURE"); never 0.
std::uint32_t ReadError(const nlohmann::json& j, const std::string& path);
// Hex digit pairs, parted by blanks, '-' or ':' or not at all.
std::vector<std::uint8_t> ReadHex(const nlohmann::json& j, const std::string& path);
// A number (24) or hexadecimal text ("0x18").
std::uint64_t ReadCode(const nlohmann::json& j, const std::string& path, std::uint64_t max);
// The text under key, absent when the key is missing or null.
std::optional<std::string> ReadOptionalString(const nlohmann::json& obj, const char* key, const std::string& path);

struct NamedCode {
  const char* name;
  std::uint8_t code;
};

// A byte by one of the names, or as a code.
template <std::size_t N>
inline std::uint8_t ReadNamedCode(const nlohmann::json& j, const std::string& path, const NamedCode (&names)[N]) {
  if (j.is_string())
    for (const auto& n : names)
      if (j.get<std::string>() == n.name) return n.code;
  if (j.is_string() && j.get<std::string>().rfind("0x", 0) != 0) {
    std::string known;
    for (const auto& n : names) known += std::string(known.empty() ? "" : ", ") + n.name;
    throw LabFileFault(path, "unknown name \"" + j.get<std::string>() + "\" (use a number or one of " +
                                 known + ")");
  }
  return static_cast<std::uint8_t>(ReadCode(j, path, 255));
}

}  // namespace quarnell::lab
