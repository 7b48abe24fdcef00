/*
 * Keeps keys and values in one flat list, searched from the front. There is no separate table of
 * keys: a key exists as soon as an entry names it, whether a value or the placeholder AddKey
 * leaves. Set and SetRaw replace a value in place or append it, and Query looks the key up first
 * and then the value.
 */
#include "platform/common/registry_map.h"

#include <cstring>

#include "passthrough/port_errors.h"
#include "platform/common/dos_names.h"
#include "passthrough/port_types.h"

namespace quarnell {
void RegistryMap::Set(const std::string& key, const std::string& name, const std::string& value) {
  // The text with its terminating zero.
  const auto* text = reinterpret_cast<const std::uint8_t*>(value.c_str());
  // The extra byte is the zero c_str() guarantees: "ab" is stored as 3 bytes.
  SetRaw(key, name, REG_SZ, std::vector<std::uint8_t>(text, text + value.size() + 1));
}

void RegistryMap::SetRaw(const std::string& key, const std::string& name, std::uint32_t type,
                         std::vector<std::uint8_t> bytes) {
  const std::size_t at = IndexOf(key, name);
  // A value set again keeps its place and its first spelling; only type and bytes change.
  Entry& entry = at < entries_.size() ? entries_[at] : entries_.emplace_back(Entry{key, name, true, 0, {}});
  entry.type = type;
  entry.bytes = std::move(bytes);
}

void RegistryMap::AddKey(const std::string& key) {
  if (!HasKey(key)) entries_.push_back(Entry{key, "", false, 0, {}});
}

bool RegistryMap::HasKey(const std::string& key) const {
  for (const Entry& e : entries_)
    if (SameIgnoringCase(e.key, key)) return true;
  return false;
}

std::size_t RegistryMap::IndexOf(std::string_view key, std::string_view name) const {
  std::size_t at = 0;
  // Without the isValue test, a placeholder, whose name is empty, would pass for the key's unnamed
  // value.
  while (at < entries_.size() &&
         !(entries_[at].isValue && SameIgnoringCase(entries_[at].key, key) && SameIgnoringCase(entries_[at].name, name)))
    ++at;
  return at;
}

bool RegistryMap::HasValue(const std::string& key, const std::string& name) const {
  return IndexOf(key, name) < entries_.size();
}

std::int32_t RegistryMap::Query(const std::string& key, const char* name, std::uint32_t* type, std::uint8_t* data,
                                std::uint32_t* size) const {
  // A missing key and a missing value in a key that exists give different errors.
  if (!HasKey(key)) return static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
  const std::size_t at = IndexOf(key, name != nullptr ? name : "");
  if (at == entries_.size()) return static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND);
  const Entry* value = &entries_[at];
  const auto needed = static_cast<std::uint32_t>(value->bytes.size());
  if (type != nullptr) *type = value->type;
  if (size == nullptr) return static_cast<std::int32_t>(data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
  // Read before it is overwritten: with room 4 and 10 bytes needed, *size becomes 10, data stays
  // untouched and the answer is ERROR_MORE_DATA.
  const std::uint32_t room = *size;
  *size = needed;
  if (data == nullptr) return static_cast<std::int32_t>(ERROR_SUCCESS);
  if (room < needed) return static_cast<std::int32_t>(ERROR_MORE_DATA);
  // An empty vector's data() may be null, which memcpy must not be given.
  if (needed > 0) std::memcpy(data, value->bytes.data(), needed);
  return static_cast<std::int32_t>(ERROR_SUCCESS);
}

}  // namespace quarnell
