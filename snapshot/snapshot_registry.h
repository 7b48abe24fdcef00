// Copying the registry values that describe the machine's SCSI ports into a
// lab file: each port's device-map values, its driver's device instances and
// their descriptions, with their types, and the keys that refuse to open.
#pragma once

#include <nlohmann/json.hpp>

namespace quarnell {

// Adds port n's values: "DeviceName" and "Driver" texts to the port object
// (as the lab's own keys), every other value to lab["registry"], and keys
// that fail to open to lab["registry_open_errors"].
void CopyPortRegistry(int port, nlohmann::ordered_json& portObject, nlohmann::ordered_json& lab);

}  // namespace quarnell
