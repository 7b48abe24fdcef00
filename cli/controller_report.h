// The controller list for the console front end: each supported controller
// with its identity and list entry, as JSON or as the entries alone.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quarnell {

// Runs the discovery job and describes each controller it listed.
nlohmann::json DescribeControllers();
std::string FormatControllerEntries(const nlohmann::json& controllers);

}  // namespace quarnell
