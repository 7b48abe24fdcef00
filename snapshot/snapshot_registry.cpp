#include "snapshot/snapshot_registry.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "snapshot/lab_file_values.h"
#include "passthrough/byte_order.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "passthrough/registry_keys.h"

namespace quarnell {
namespace {

// The largest value the copy reads; a longer one is left out.
constexpr std::uint32_t kMaxValueSize = 64 * 1024;
// How many device instances of one driver are copied.
constexpr int kMaxInstances = 256;

struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> bytes;
};

std::string TextUpToZero(const std::vector<std::uint8_t>& bytes) {
  const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), zero);
}


// The value as the lab file writes it: a text for REG_SZ, an object naming
// the type for the others. A number of the wrong size, or a type the lab
// has no form for, becomes binary: discovery reads only texts, so either
// way it counts as missing.
nlohmann::ordered_json LabValue(const RegistryValue& v) {
  switch (v.type) {
    case REG_SZ: return TextUpToZero(v.bytes);
    case REG_EXPAND_SZ: return {{"expand_sz", TextUpToZero(v.bytes)}};
    case REG_MULTI_SZ: {
      nlohmann::ordered_json texts = nlohmann::ordered_json::array();
      std::size_t at = 0;
      while (at < v.bytes.size() && v.bytes[at] != 0) {
        std::size_t end = at;
        while (end < v.bytes.size() && v.bytes[end] != 0) ++end;
        texts.push_back(std::string(v.bytes.begin() + static_cast<long>(at), v.bytes.begin() + static_cast<long>(end)));
        at = end + 1;
      }
      return {{"multi_sz", texts}};
    }
    case REG_DWORD:
      if (v.bytes.size() == 4) return {{"dword", GetLittleEndian32(v.bytes.data())}};
      break;
    case REG_QWORD:
      if (v.bytes.size() == 8) return {{"qword", GetLittleEndian64(v.bytes.data())}};
      break;
    default: break;
  }
  return {{"binary_hex", LabHexText(v.bytes.data(), v.bytes.size())}};
}

class RegistryCopy {
 public:
  explicit RegistryCopy(nlohmann::ordered_json& lab) : lab_(lab) {}

  // The value, or none when its key or the value is missing or cannot be
  // read. A key that exists but refuses to open is noted as such.
  std::optional<RegistryValue> Read(const std::string& keyPath, const char* name) {
    HKEY key = nullptr;
    const std::int32_t opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key);
    if (opened != static_cast<std::int32_t>(ERROR_SUCCESS)) {
      if (opened != static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND) &&
          opened != static_cast<std::int32_t>(ERROR_PATH_NOT_FOUND))
        lab_["registry_open_errors"][keyPath] = LabErrorValue(static_cast<std::uint32_t>(opened));
      return std::nullopt;
    }
    std::optional<RegistryValue> value;
    for (std::uint32_t capacity = 512; capacity <= kMaxValueSize; capacity *= 2) {
      RegistryValue v;
      v.bytes.resize(capacity);
      std::uint32_t size = capacity;
      const std::int32_t rc = RegQueryValueExA(key, name, nullptr, &v.type, v.bytes.data(), &size);
      if (rc == static_cast<std::int32_t>(ERROR_MORE_DATA)) continue;
      if (rc == static_cast<std::int32_t>(ERROR_SUCCESS) && size <= capacity) {
        v.bytes.resize(size);
        value = std::move(v);
      }
      break;
    }
    RegCloseKey(key);
    return value;
  }

  // Copies the value into the lab's registry object; returns it.
  std::optional<RegistryValue> Copy(const std::string& keyPath, const char* name) {
    auto value = Read(keyPath, name);
    if (value) lab_["registry"][keyPath][name] = LabValue(*value);
    return value;
  }

 private:
  nlohmann::ordered_json& lab_;
};

}  // namespace

void CopyPortRegistry(int port, nlohmann::ordered_json& portObject, nlohmann::ordered_json& lab) {
  RegistryCopy registry(lab);
  const std::string portKey = DeviceMapPortKey(port);
  std::optional<std::string> driver;
  for (const char* name : {"DeviceName", "Driver"}) {
    const auto value = registry.Read(portKey, name);
    if (!value) continue;
    if (value->type == REG_SZ)
      portObject[std::strcmp(name, "Driver") == 0 ? "driver" : "device_name"] = TextUpToZero(value->bytes);
    else
      lab["registry"][portKey][name] = LabValue(*value);
    if (std::strcmp(name, "Driver") == 0 &&
        (value->type == REG_SZ || value->type == REG_EXPAND_SZ || value->type == REG_MULTI_SZ))
      driver = TextUpToZero(value->bytes);
  }
  if (!driver || driver->empty()) return;
  // The driver's device instances, numbered from 0, and each one's
  // description. Ports of one driver share these keys: the copy is the same.
  const std::string enumKey = DriverEnumKey(*driver);
  for (int number = 0; number < kMaxInstances; ++number) {
    const auto instance = registry.Copy(enumKey, std::to_string(number).c_str());
    if (!instance) break;
    const std::string instanceName = TextUpToZero(instance->bytes);
    if (!instanceName.empty()) registry.Copy(DeviceInstanceKey(instanceName), "DeviceDesc");
  }
}

}  // namespace quarnell
