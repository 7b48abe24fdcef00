#include "platform/common/registry_map.h"

#include <cstring>

#include "passthrough/port_errors.h"
#include "platform/common/dos_names.h"
#include "passthrough/port_types.h"

namespace quarnell {
void RegistryMap::Set(const std::string& key, const std::string& name, const std::string& value) {
  std::vector<std::uint8_t> bytes(value.begin(), value.end());
  bytes.push_back(0);
  SetRaw(key, name, REG_SZ, std::move(bytes));
}

void RegistryMap::SetRaw(const std::string& key, const std::string& name, std::uint32_t type,
                         std::vector<std::uint8_t> bytes) {
  keys_[LowerCase(key)][LowerCase(name)] = Value{type, std::move(bytes)};
}

void RegistryMap::AddKey(const std::string& key) { keys_[LowerCase(key)]; }

bool RegistryMap::HasKey(const std::string& key) const { return keys_.count(LowerCase(key)) != 0; }

bool RegistryMap::HasValue(const std::string& key, const std::string& name) const {
  const auto k = keys_.find(LowerCase(key));
  return k != keys_.end() && k->second.count(LowerCase(name)) != 0;
}

std::int32_t RegistryMap::Query(const std::string& key, const char* name, std::uint32_t* type, std::uint8_t* data,
                                std::uint32_t* size) const {
  const auto k = keys_.find(LowerCase(key));
  if (k == keys_.end()) return static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
  const auto value = k->second.find(LowerCase(name != nullptr ? name : ""));
  if (value == k->second.end()) return static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND);
  const auto needed = static_cast<std::uint32_t>(value->second.bytes.size());
  if (type != nullptr) *type = value->second.type;
  if (size == nullptr) return static_cast<std::int32_t>(data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
  const std::uint32_t room = *size;
  *size = needed;
  if (data == nullptr) return static_cast<std::int32_t>(ERROR_SUCCESS);
  if (room < needed) return static_cast<std::int32_t>(ERROR_MORE_DATA);
  if (needed > 0) std::memcpy(data, value->second.bytes.data(), needed);
  return static_cast<std::int32_t>(ERROR_SUCCESS);
}

}  // namespace quarnell
