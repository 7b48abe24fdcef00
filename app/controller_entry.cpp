/*
 * Asks a controller for four texts and joins them with its inquiry text into one list entry. A
 * failed query leaves its optional empty and prints as nothing, so the rest of the entry still
 * shows. The layout is kept in ControllerEntryFields alone; FormatControllerEntry just joins its
 * pieces.
 */
#include "app/controller_entry.h"

#include "controller/controller_identity.h"

namespace quarnell {

ControllerIdentity QueryControllerIdentity(const ScsiDevice& controller) {
  ControllerIdentity id;
  std::string text;
  if (GetSerialNumber(&controller, text)) id.serial = text;
  // The buffer is shared by the queries and is emptied in between, to keep one answer out of the
  // next.
  text.clear();
  if (GetDeviceIdentifier(&controller, text)) id.identifier = text;
  text.clear();
  if (GetControllerParameterText(&controller, text)) id.parameterText = text;
  text.clear();
  if (GetControllerSlot(&controller, text)) id.slot = text;
  return id;
}

std::vector<std::string> ControllerEntryFields(int number, const ControllerIdentity& identity,
                                               const char* inquiryText) {
  constexpr std::size_t kVendorLength = 8, kProductLength = 16;
  std::string ident = identity.identifier.value_or("");
  // Sixteen bytes in hex-dash form take 47 characters: substr(24) keeps the last eight bytes and
  // drops the dash before them.
  if (ident.size() > kShownIdentifierLength) ident = ident.substr(ident.size() - kShownIdentifierLength);
  const std::string inquiry = inquiryText != nullptr ? inquiryText : "";
  std::vector<std::string> fields = {"(" + std::to_string(number) + ") " + ident + " " +
                                     identity.serial.value_or("") + "  "};
  std::size_t at = 0;
  for (std::size_t length : {kVendorLength, kProductLength}) {
    if (at >= inquiry.size()) break;
    fields.push_back(inquiry.substr(at, length));
    at += length;
  }
  // at can lie past the end: 20 characters give pieces of 8 and 12 and leave at on 24, where
  // substr would throw.
  const std::string rest = at < inquiry.size() ? inquiry.substr(at) : std::string();
  fields.push_back(rest + " (" + identity.slot.value_or("") + ") " + identity.parameterText.value_or(""));
  return fields;
}

std::string FormatControllerEntry(int number, const ControllerIdentity& identity,
                                  const char* inquiryText) {
  std::string entry;
  for (const std::string& field : ControllerEntryFields(number, identity, inquiryText)) entry += field;
  return entry;
}

}  // namespace quarnell
