// Why something failed, for the console front end: a device's refusal of a
// command (status, sense key, ASC/ASCQ and their standard texts, or the
// call's error and the host's word on it) and the ports discovery had to
// leave out, as JSON and as lines for standard error.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "discovery/adapter_table.h"
#include "passthrough/device_failure.h"

namespace quarnell {

// Null when no failure is present.
nlohmann::json DeviceFailureJson(const DeviceFailure& failure);

// One object per port left out of the adapter table: "port", "location",
// "error" (its name, or null for a port past the table's limit), "reason".
nlohmann::json PortFailuresJson();
// A port's location ("\\\\.\\SCSIn:") and why it was left out.
std::string PortLocation(std::int32_t port);
std::string PortFailureReason(const PortFailure& failure);
// Appends one line per port left out to lines; returns how many there were.
int ReportPortFailures(std::string& lines);

}  // namespace quarnell
