// The controller list for the console front end: each supported controller
// with its identity and list entry, as JSON or as the entries alone.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quarnell {

// Runs the discovery job and describes each controller it listed; "failure"
// tells why the last of its identity queries that a device refused failed
// (null when none was refused).
nlohmann::json DescribeControllers();
std::string FormatControllerEntries(const nlohmann::json& controllers);

}  // namespace quarnell
