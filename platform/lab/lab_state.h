// The lab's changing state as JSON, so that a lab can live across runs:
// per controller its active and pending image, an open download session,
// and how many commits and resets it took.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/lab/lab_model.h"

namespace quarnell::lab {

nlohmann::json LabStateJson(const LabMachine& machine);
// Applies a saved state; false, with error naming the JSON path, when it does
// not fit the lab (a controller the lab does not have, a malformed field).
bool ApplyLabState(LabMachine& machine, const nlohmann::json& state, std::string& error);

// One controller's part of a state entry: active, pending, download_open
// (with download_blocks and download_next), commits, resets and, while it is
// down after a reset, down_until_ms.
void AddControllerState(const LabController& controller, nlohmann::json& entry);
// Reads that part into controller (all or nothing); false, with error naming
// the JSON path under path, when it is malformed.
bool ReadControllerState(const nlohmann::json& entry, const std::string& path, LabController& controller,
                         std::string& error);

}  // namespace quarnell::lab
