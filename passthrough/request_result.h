// What a pass-through request came to, read in one place: whether the call
// went through, the SCSI status the device answered with, and its sense.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "passthrough/pass_through_request.h"
#include "passthrough/sense_text.h"

namespace quarnell {

enum class RequestResult {
  CallFailed,      // the driver refused or could not complete the call: no status
  Good,            // the device answered GOOD
  CheckCondition,  // the device answered CHECK CONDITION, with sense
  OtherStatus,     // any other status (BUSY, RESERVATION CONFLICT, ...)
};

// callSucceeded: what the call returned. The SCSI status byte the device
// answered with (0-255), or kPassThroughCallFailed when the call did not go
// through or no request was made (null).
inline int StatusOf(bool callSucceeded, const PassThroughRequest* request) {
  return callSucceeded && request != nullptr ? request->Spt.ScsiStatus : kPassThroughCallFailed;
}

inline RequestResult ResultOf(bool callSucceeded, const PassThroughRequest* request) {
  switch (StatusOf(callSucceeded, request)) {
    case kPassThroughCallFailed: return RequestResult::CallFailed;
    case kStatusGood: return RequestResult::Good;
    case kStatusCheckCondition: return RequestResult::CheckCondition;
    default: return RequestResult::OtherStatus;
  }
}

inline bool IsGood(bool callSucceeded, const PassThroughRequest* request) {
  return ResultOf(callSucceeded, request) == RequestResult::Good;
}

// How many sense bytes the request holds: what the device returned, never
// more than was asked for.
inline std::uint8_t SenseLengthOf(const PassThroughRequest& request) {
  return std::min<std::uint8_t>(request.Spt.SenseInfoLength, kRequestedSenseLength);
}

// The sense the request returned, parsed; none when there is none or it is
// of no known format.
inline std::optional<SenseFields> SenseOf(const PassThroughRequest& request) {
  return ParseSense(request.SenseBuf, SenseLengthOf(request));
}

}  // namespace quarnell
