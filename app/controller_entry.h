// One controller as the controller list shows it: the four identity queries,
// in the order the controller is asked, and the list entry made from them.
#pragma once

#include <optional>
#include <string>

#include "passthrough/scsi_records.h"

namespace quarnell {

constexpr std::size_t kShownIdentifierLength = 23;  // the last eight bytes in hex-dash form

struct ControllerIdentity {
  // Empty when the query failed.
  std::optional<std::string> serial;
  std::optional<std::string> identifier;  // whole
  std::optional<std::string> parameterText;
  std::optional<std::string> slot;
};

// Serial number, device identifier, parameter text, slot: one after the other.
ControllerIdentity QueryControllerIdentity(const ScsiDevice& controller);

// "(%d) %s %s  %s (%s) %s": number (from 1), identifier cut to its last 23
// characters, serial, inquiry text, slot, parameter text; "" for a failed query.
std::string FormatControllerEntry(int number, const ControllerIdentity& identity,
                                  const char* inquiryText);

}  // namespace quarnell
