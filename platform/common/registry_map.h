// A read-only registry held in memory: values by key path and name, both
// compared without case, answered the way the registry calls answer.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quarnell {

class RegistryMap {
 public:
  void Set(const std::string& key, const std::string& name, const std::string& value);
  void AddKey(const std::string& key);
  bool HasKey(const std::string& key) const;
  bool HasValue(const std::string& key, const std::string& name) const;
  // Copies the value (with its terminating zero) into data, setting *size to
  // the bytes it needs; an error number (ERROR_SUCCESS on success).
  std::int32_t Query(const std::string& key, const char* name, std::uint32_t* type, std::uint8_t* data,
                     std::uint32_t* size) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> keys_;  // lower-case paths and names
};

}  // namespace quarnell
