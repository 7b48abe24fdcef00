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

}  // namespace quarnell::lab
