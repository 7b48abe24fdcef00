#include "platform/common/registry_map.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "passthrough/port_errors.h"
#include "passthrough/port_types.h"

namespace quarnell {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

void RegistryMap::Set(const std::string& key, const std::string& name, const std::string& value) {
  keys_[Lower(key)][Lower(name)] = value;
}

void RegistryMap::AddKey(const std::string& key) { keys_[Lower(key)]; }

bool RegistryMap::HasKey(const std::string& key) const { return keys_.count(Lower(key)) != 0; }

bool RegistryMap::HasValue(const std::string& key, const std::string& name) const {
  const auto k = keys_.find(Lower(key));
  return k != keys_.end() && k->second.count(Lower(name)) != 0;
}

std::int32_t RegistryMap::Query(const std::string& key, const char* name, std::uint32_t* type, std::uint8_t* data,
                                std::uint32_t* size) const {
  const auto k = keys_.find(Lower(key));
  if (k == keys_.end()) return static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
  const auto value = k->second.find(Lower(name != nullptr ? name : ""));
  if (value == k->second.end()) return static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND);
  const auto needed = static_cast<std::uint32_t>(value->second.size() + 1);
  if (type != nullptr) *type = REG_SZ;
  if (size == nullptr) return static_cast<std::int32_t>(data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
  const std::uint32_t room = *size;
  *size = needed;
  if (data == nullptr) return static_cast<std::int32_t>(ERROR_SUCCESS);
  if (room < needed) return static_cast<std::int32_t>(ERROR_MORE_DATA);
  std::memcpy(data, value->second.c_str(), needed);
  return static_cast<std::int32_t>(ERROR_SUCCESS);
}

}  // namespace quarnell
