// Reports of the adapter table for the console front end: one JSON object an
// adapter with its devices, or the same as readable text, with the ports
// left out after them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quarnell {

// Builds the adapter table if needed and describes every adapter.
nlohmann::json DescribeAdapters();
std::string FormatAdapterTable();

}  // namespace quarnell
