// The test's own hand on the system's registry, with plain types: values
// put under a port's device-map key for the backend to read back.
#pragma once

#include <cstdint>
#include <string>

namespace quarnell::windows_host {

// Makes HKLM\<key> (volatile: gone when the system stops, as the device map
// is) with a text value and a number; false when the system refuses.
bool PutPortValues(const std::string& key, const std::string& driver, std::uint32_t number);
// Removes HKLM\<key>; false when it could not be removed.
bool RemovePortKey(const std::string& key);

}  // namespace quarnell::windows_host
