// A read-only registry held in memory: values by key path and name, both
// compared without case, answered the way the registry calls answer. A
// machine's registry describes its ports in a few values each, kept in the
// order they were set and looked up in turn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnell {

class RegistryMap {
 public:
  // A text value (REG_SZ).
  void Set(const std::string& key, const std::string& name, const std::string& value);
  // A value of any type, as its raw bytes.
  void SetRaw(const std::string& key, const std::string& name, std::uint32_t type, std::vector<std::uint8_t> bytes);
  void AddKey(const std::string& key);
  bool HasKey(const std::string& key) const;
  bool HasValue(const std::string& key, const std::string& name) const;
  // Copies the value's bytes (a text with its terminating zero) into data,
  // setting *size to the bytes it needs and *type to its type; an error
  // number (ERROR_SUCCESS on success).
  std::int32_t Query(const std::string& key, const char* name, std::uint32_t* type, std::uint8_t* data,
                     std::uint32_t* size) const;

 private:
  // A value, or with isValue false a key that holds none yet.
  struct Entry {
    std::string key, name;  // as first set; looked up without case
    bool isValue = false;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
  };
  // The value's place in entries_, or entries_.size().
  std::size_t IndexOf(std::string_view key, std::string_view name) const;
  std::vector<Entry> entries_;
};

}  // namespace quarnell
