/*
 * Writes a text value and a number under a key of the machine hive and deletes that key again,
 * each call reporting plain success or failure.
 */
#include "tests/platform/windows/system_registry.h"

#include <windows.h>

namespace quarnell::windows_host {

bool PutPortValues(const std::string& key, const std::string& driver, std::uint32_t number) {
  HKEY made = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr,
                      &made, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // RegSetValueExA takes the raw bytes of a DWORD, so the number needs an addressable variable of
  // that type.
  const DWORD value = number;
  const bool put =
      RegSetValueExA(made, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                     static_cast<DWORD>(driver.size() + 1)) == ERROR_SUCCESS &&
      RegSetValueExA(made, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
          ERROR_SUCCESS;
  // Reached whether or not both values went in, so the handle never leaks; a failed write leaves
  // the key itself in place.
  RegCloseKey(made);
  return put;
}

bool RemovePortKey(const std::string& key) { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS; }

}  // namespace quarnell::windows_host
