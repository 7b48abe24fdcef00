// One controller behind several paths, and behind the labs of several hosts:
// the paths of a lab that carry the same controller id share the
// controller's firmware, download, counts, down time after a reset and
// faults, and a shared state file carries them to the labs of other hosts.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/lab/lab_model.h"

namespace quarnell::lab {

// Milliseconds since the epoch, the clock down times are kept on (one
// clock for every process on the machine).
std::int64_t LabNowMs();

// After a command through device: its controller's state and faults reach
// every other path to the same controller; when the command reset the
// controller (its reset count grew past resetsBefore), each other path gets
// a pending unit attention (power on or reset), as every initiator does.
void ShareControllerState(LabMachine& machine, const LabDevice& device, int resetsBefore);

// The state of the controllers that have a controller id, merged into saved
// (a shared state as read, or null): {"controllers": [{"id": ..., "active":
// ..., ...}]}; entries of ids this lab does not have are kept as they were.
nlohmann::json SharedStateJson(const LabMachine& machine, const nlohmann::json& saved);
// Applies a shared state to the controllers with those ids (ids this lab
// does not have are other hosts' and left alone); false, with error naming
// the JSON path, when it is malformed.
bool ApplySharedState(LabMachine& machine, const nlohmann::json& state, std::string& error);

}  // namespace quarnell::lab
