// One controller as the controller list shows it: the four identity queries,
// in the order the controller is asked, and the list entry made from them.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// The same entry in pieces that, joined, are exactly that text: what comes
// before the inquiry text, then the inquiry text's vendor (8 characters),
// product (16) and the rest with what follows it. Vendor and product are
// fixed-width fields that often meet with no blank ("ORVANTISORVANTIS-A"):
// a face can set them apart on screen without changing the entry's text.
std::vector<std::string> ControllerEntryFields(int number, const ControllerIdentity& identity,
                                               const char* inquiryText);

}  // namespace quarnell
