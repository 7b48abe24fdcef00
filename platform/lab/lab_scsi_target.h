// A lab device answering SCSI commands as a target would: standard INQUIRY
// and its VPD pages, REQUEST SENSE, TEST UNIT READY with unit attentions,
// REPORT LUNS, MODE SENSE(6), RESERVE(6)/RELEASE(6), the vendor query
// sub-operations of array controllers, and CHECK CONDITION with fixed-format
// sense for what it does not know. Injected faults come first.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/lab/lab_command.h"
#include "platform/lab/lab_model.h"

namespace quarnell::lab {

// Carries out one command on the device; luns lists the LUNs at its target.
LabCommandResult ExecuteLabCommand(LabDevice& device, const std::vector<std::uint8_t>& luns,
                                   const LabCommand& command);

}  // namespace quarnell::lab
