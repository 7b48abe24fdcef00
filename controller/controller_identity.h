// The identity of an array controller as the controller list shows it: unit
// serial number, device identifier, slot and a text from its parameter data.
// Each query returns true on success; on failure it returns false and leaves
// the output text as it was. A driver call that was refused is a failure.
#pragma once

#include <string>

#include "passthrough/scsi_records.h"
#include "passthrough/pass_through_request.h"
#include "passthrough/vendor_command.h"

namespace quarnell {

constexpr std::uint32_t kIdentityQueryTimeout = 4;  // seconds

bool GetSerialNumber(const ScsiDevice* device, std::string& serial);
bool GetDeviceIdentifier(const ScsiDevice* device, std::string& identifier);
bool GetControllerSlot(const ScsiDevice* device, std::string& slot);  // "Pri", "Sec" or "Unk"
// The SCSI status of the parameter query (kPassThroughCallFailed when the
// call was refused); the request, with 512 bytes of parameter data, is the
// caller's to release with FreeRequest.
int SenseControllerParameters(const ScsiDevice* device, PassThroughRequest** request);
bool GetControllerParameterText(const ScsiDevice* device, std::string& text);

}  // namespace quarnell
