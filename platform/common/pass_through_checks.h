// What a port driver checks in a direct pass-through request before it lets
// the command go: the header's size, the CDB length, the direction, the
// sense area inside the request buffer, a data buffer where there is data,
// the adapter's alignment mask and its maximum transfer length.
#pragma once

#include <cstdint>

#include "passthrough/port_structs.h"

namespace quarnell {

// Null when the request may go; otherwise why it is refused
// (with ERROR_INVALID_PARAMETER).
const char* CheckPassThrough(const SCSI_PASS_THROUGH_DIRECT& spt, std::uint32_t outSize,
                             std::uint32_t maxTransferLength, std::uint32_t alignmentMask);

}  // namespace quarnell
