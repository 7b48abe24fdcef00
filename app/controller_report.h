// The controller list for the console front end: each supported controller
// with its identity and list entry, as JSON or as the entries alone.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quarnell {

// Finds the controllers and queries each; one object per controller.
nlohmann::json DescribeControllers();
std::string FormatControllerEntries(const nlohmann::json& controllers);

}  // namespace quarnell
