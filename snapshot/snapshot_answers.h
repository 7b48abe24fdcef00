// Copying what an array controller answers to the identity queries into its
// lab device: its vital product data pages as sent, its slot answer and its
// parameter text; a query it refuses becomes a fault that refuses it the same
// way, and a unit attention it reports becomes a pending one.
#pragma once

#include <nlohmann/json.hpp>

#include "passthrough/scsi_records.h"

namespace quarnell {

// Asks the device the identity queries (as controller_identity sends them)
// and adds what it answered to labDevice.
void CopyControllerAnswers(const ScsiDevice& device, nlohmann::ordered_json& labDevice);

}  // namespace quarnell
