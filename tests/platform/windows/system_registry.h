// The test's own hand on the system's registry and DOS names, with plain
// types: values put under a port's device-map key, and names defined, for
// the backend to read back.
#pragma once

#include <cstdint>
#include <string>

namespace quarnell::windows_host {

// Makes HKLM\<key> (volatile: gone when the system stops, as the device map
// is) with a text value and a number; false when the system refuses.
bool PutPortValues(const std::string& key, const std::string& driver, std::uint32_t number);
// Removes HKLM\<key>; false when it could not be removed.
bool RemovePortKey(const std::string& key);
// Defines a DOS device name standing for target (DefineDosDevice); false
// when the system refuses.
bool DefineDosName(const std::string& name, const std::string& target);
// Removes a name DefineDosName made.
void RemoveDosName(const std::string& name);

}  // namespace quarnell::windows_host
