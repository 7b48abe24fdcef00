#include "discovery/adapter_registry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "discovery/text_utils.h"
#include "passthrough/alloc.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "passthrough/registry_keys.h"

namespace quarnell {
namespace {

char* CopyText(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(CallocOrExit(length + 1, 1));
  std::memcpy(copy, text, length);
  return copy;
}

char* CopyText(const char* text) { return CopyText(text, std::strlen(text)); }

// Reads a value into a zero-filled buffer with one byte to spare, so that a
// value that fills all 260 bytes still ends in a zero. Returns the number of
// text bytes (up to the first zero) or -1 on failure. A number or binary
// value is no text: its bytes would read as a meaningless name, so it counts
// as a failure and the caller falls back to its own text.
int QueryValue(HKEY key, const char* valueName, char (&buffer)[kRegistryValueSize + 1]) {
  std::memset(buffer, 0, sizeof buffer);
  std::uint32_t type = 0;
  std::uint32_t size = kRegistryValueSize;
  const std::int32_t rc = RegQueryValueExA(key, valueName, nullptr, &type,
                                           reinterpret_cast<std::uint8_t*>(buffer), &size);
  if (rc != static_cast<std::int32_t>(ERROR_SUCCESS) || size > kRegistryValueSize) return -1;
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return -1;
  return static_cast<int>(strnlen(buffer, size));
}

}  // namespace

char* GetAdapterDeviceName(std::int32_t port) {
  const std::string key = DeviceMapPortKey(port);
  HKEY hkey = nullptr;
  char value[kRegistryValueSize + 1];
  int length = -1;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &hkey) ==
      static_cast<std::int32_t>(ERROR_SUCCESS)) {
    length = QueryValue(hkey, "DeviceName", value);
    RegCloseKey(hkey);
  }
  if (length < 0) {
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Scsi Port %d", port);
    return CopyText(fallback);
  }
  return CopyText(value, static_cast<std::size_t>(length));
}

char* ReadRegistryString(const char* keyPath, const char* valueName) {
  HKEY hkey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &hkey) !=
      static_cast<std::int32_t>(ERROR_SUCCESS))
    return nullptr;
  char value[kRegistryValueSize + 1];
  const int length = QueryValue(hkey, valueName, value);
  RegCloseKey(hkey);
  if (length < 0) return nullptr;
  return CopyPrintableString(value, length);
}

char* GetAdapterDriver(std::int32_t port) {
  char* driver = ReadRegistryString(DeviceMapPortKey(port).c_str(), "Driver");
  return driver != nullptr ? driver : CopyText("Unknown");
}

char* GetAdapterDescription(std::int32_t port) {
  char* driver = GetAdapterDriver(port);
  // The driver's enumeration key numbers its instances from 0 in the order
  // its ports were started: the port's own instance is the one numbered by
  // how many earlier ports the same driver runs. Where the key names fewer
  // instances, the first one stands for them all.
  int rank = 0;
  for (std::int32_t earlier = 0; earlier < port; ++earlier) {
    char* other = ReadRegistryString(DeviceMapPortKey(earlier).c_str(), "Driver");
    if (other != nullptr && std::strcmp(other, driver) == 0) ++rank;
    SafeFree(other);
  }
  char* instance = ReadRegistryString(DriverEnumKey(driver).c_str(), std::to_string(rank).c_str());
  if (instance == nullptr && rank > 0) instance = ReadRegistryString(DriverEnumKey(driver).c_str(), "0");
  char* description = nullptr;
  if (instance != nullptr) {
    description = ReadRegistryString(DeviceInstanceKey(instance).c_str(), "DeviceDesc");
  }
  SafeFree(instance);
  SafeFree(driver);
  return description != nullptr ? description : CopyText("Unknown");
}

bool IsFibreChannelAdapter(const char* description) {
  if (description == nullptr) return false;
  if (FindSubstring(description, "Fibre") != nullptr &&
      FindSubstring(description, "Channel") != nullptr)
    return true;
  return FindSubstring(description, "zelmport") != nullptr;
}

}  // namespace quarnell
