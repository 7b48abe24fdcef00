#include "app/controller_entry.h"

#include "controller/controller_identity.h"

namespace quarnell {

ControllerIdentity QueryControllerIdentity(const ScsiDevice& controller) {
  ControllerIdentity id;
  std::string text;
  if (GetSerialNumber(&controller, text)) id.serial = text;
  text.clear();
  if (GetDeviceIdentifier(&controller, text)) id.identifier = text;
  text.clear();
  if (GetControllerParameterText(&controller, text)) id.parameterText = text;
  text.clear();
  if (GetControllerSlot(&controller, text)) id.slot = text;
  return id;
}

std::string FormatControllerEntry(int number, const ControllerIdentity& identity,
                                  const char* inquiryText) {
  std::string ident = identity.identifier.value_or("");
  if (ident.size() > kShownIdentifierLength) ident = ident.substr(ident.size() - kShownIdentifierLength);
  return "(" + std::to_string(number) + ") " + ident + " " + identity.serial.value_or("") + "  " +
         (inquiryText != nullptr ? inquiryText : "") + " (" + identity.slot.value_or("") + ") " +
         identity.parameterText.value_or("");
}

}  // namespace quarnell
