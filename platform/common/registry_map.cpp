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
  std::string k = LowerCase(key), n = LowerCase(name);
  const std::size_t at = IndexOf(k, n);
  Entry& entry = at < entries_.size() ? entries_[at] : entries_.emplace_back(Entry{std::move(k), std::move(n), true, 0, {}});
  entry.type = type;
  entry.bytes = std::move(bytes);
}

void RegistryMap::AddKey(const std::string& key) {
  if (!HasKey(key)) entries_.push_back(Entry{LowerCase(key), "", false, 0, {}});
}

bool RegistryMap::HasKey(const std::string& key) const {
  const std::string k = LowerCase(key);
  for (const Entry& e : entries_)
    if (e.key == k) return true;
  return false;
}

std::size_t RegistryMap::IndexOf(const std::string& key, const std::string& name) const {
  std::size_t at = 0;
  while (at < entries_.size() && !(entries_[at].isValue && entries_[at].key == key && entries_[at].name == name)) ++at;
  return at;
}

bool RegistryMap::HasValue(const std::string& key, const std::string& name) const {
  return IndexOf(LowerCase(key), LowerCase(name)) < entries_.size();
}

std::int32_t RegistryMap::Query(const std::string& key, const char* name, std::uint32_t* type, std::uint8_t* data,
                                std::uint32_t* size) const {
  if (!HasKey(key)) return static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
  const std::size_t at = IndexOf(LowerCase(key), LowerCase(name != nullptr ? name : ""));
  if (at == entries_.size()) return static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND);
  const Entry* value = &entries_[at];
  const auto needed = static_cast<std::uint32_t>(value->bytes.size());
  if (type != nullptr) *type = value->type;
  if (size == nullptr) return static_cast<std::int32_t>(data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
  const std::uint32_t room = *size;
  *size = needed;
  if (data == nullptr) return static_cast<std::int32_t>(ERROR_SUCCESS);
  if (room < needed) return static_cast<std::int32_t>(ERROR_MORE_DATA);
  if (needed > 0) std::memcpy(data, value->bytes.data(), needed);
  return static_cast<std::int32_t>(ERROR_SUCCESS);
}

}  // namespace quarnell
