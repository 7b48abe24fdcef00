#include "snapshot/snapshot_answers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "snapshot/lab_file_values.h"
#include "controller/controller_identity.h"
#include "passthrough/vendor_command.h"
#include "passthrough/sense_text.h"

namespace quarnell {
namespace {

// Unit attentions taken off one query before its answer counts.
constexpr int kMaxUnitAttentions = 8;

std::string Code(std::uint8_t code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code);
  return text;
}

// Asks, taking off any unit attention the device reports first: each one
// becomes one of the lab device's pending unit attentions, which the lab
// reports once, as the device did.
IdentityAnswer AskPastUnitAttentions(const ScsiDevice& device, const IdentityQuery& query,
                                     nlohmann::ordered_json& labDevice) {
  IdentityAnswer answer = AskIdentityQuery(device, query);
  for (int i = 0; i < kMaxUnitAttentions; ++i) {
    const auto sense = ParseSense(answer.sense.data(), answer.sense.size());
    if (!answer.callSucceeded || answer.status != kStatusCheckCondition || !sense || !sense->hasCodes ||
        sense->key != kSenseKeyUnitAttention)
      break;
    labDevice["unit_attentions"].push_back({{"asc", Code(sense->asc)}, {"ascq", Code(sense->ascq)}});
    answer = AskIdentityQuery(device, query);
  }
  return answer;
}

bool Answered(const IdentityAnswer& a) { return a.callSucceeded && a.status == 0; }

// A fault that makes the lab refuse the query as the device did.
void AddRefusal(nlohmann::ordered_json& labDevice, nlohmann::ordered_json fault, const IdentityAnswer& a) {
  if (!a.callSucceeded) {
    fault["call_error"] = LabErrorValue(a.error);
  } else {
    fault["status"] = a.status;
    if (!a.sense.empty()) fault["sense_hex"] = LabHexText(a.sense.data(), a.sense.size());
  }
  labDevice["faults"].push_back(std::move(fault));
}

void CopyVpdPage(const ScsiDevice& device, std::uint8_t page, nlohmann::ordered_json& labDevice) {
  const IdentityAnswer a = AskPastUnitAttentions(device, VpdPageQuery(page), labDevice);
  if (Answered(a))
    labDevice["vpd_hex"][Code(page)] = LabHexText(a.data.data(), a.data.size());
  else
    AddRefusal(labDevice, {{"command", "INQUIRY"}, {"page", Code(page)}}, a);
}

// A device that does not know the vendor command at all: ILLEGAL REQUEST,
// invalid command operation code.
bool UnknownCommand(const IdentityAnswer& a) {
  const auto sense = ParseSense(a.sense.data(), a.sense.size());
  return a.callSucceeded && a.status == kStatusCheckCondition && sense && sense->hasCodes &&
         sense->key == kSenseKeyIllegalRequest && sense->asc == kAscInvalidCommandOperationCode;
}

// The vendor query's 512 bytes, or none when the controller refused it. A
// device that does not know the command gets a fault for every vendor
// command, so that a download rehearsed on the copy is refused as the
// device would refuse it; *unknown tells so. Only the first vendor query
// (unknown given) decides that: a device that answered it knows the command.
std::optional<std::vector<std::uint8_t>> CopyVendorQuery(const ScsiDevice& device, std::uint8_t subOperation,
                                                         const char* name, nlohmann::ordered_json& labDevice,
                                                         bool* unknown) {
  IdentityAnswer a = AskPastUnitAttentions(device, VendorQuery(subOperation), labDevice);
  if (!Answered(a)) {
    if (unknown != nullptr) *unknown = UnknownCommand(a);
    if (unknown != nullptr && *unknown)
      AddRefusal(labDevice, {{"command", "VENDOR_COMMAND"}}, a);
    else
      AddRefusal(labDevice, {{"command", "VENDOR_COMMAND"}, {"sub_operation", name}}, a);
    return std::nullopt;
  }
  a.data.resize(kVendorQueryLength, 0);  // bytes it did not send read as zero
  return a.data;
}

}  // namespace

void CopyControllerAnswers(const ScsiDevice& device, nlohmann::ordered_json& labDevice) {
  for (const std::uint8_t page : {0x00, 0x80, 0x83}) CopyVpdPage(device, page, labDevice);
  nlohmann::ordered_json controller = nlohmann::ordered_json::object();
  bool unknown = false;
  if (const auto slot = CopyVendorQuery(device, VENDOR_SENSE_SLOT, "VENDOR_SENSE_SLOT", labDevice, &unknown)) {
    std::size_t used = slot->size();
    while (used > 2 && (*slot)[used - 1] == 0) --used;
    controller["slot_hex"] = LabHexText(slot->data(), used);
  }
  if (unknown) return;  // the fault answers every vendor command: the copy is no controller
  if (const auto parameters =
          CopyVendorQuery(device, VENDOR_SENSE_PARAMETERS, "VENDOR_SENSE_PARAMETERS", labDevice, nullptr)) {
    const std::uint8_t* field = parameters->data() + kParameterTextOffset;
    std::size_t used = kParameterTextLength;
    while (used > 0 && field[used - 1] == 0) --used;
    // A text of printable characters (and zeros, which end it early) stays
    // readable in the file; anything else is kept byte for byte.
    const bool printable = std::all_of(field, field + used, [](std::uint8_t b) { return b == 0 || (b >= 0x20 && b <= 0x7E); });
    if (printable)
      controller["parameter_text"] = std::string(reinterpret_cast<const char*>(field), used);
    else
      controller["parameter_hex"] = LabHexText(field, used);
  }
  labDevice["controller"] = std::move(controller);
}

}  // namespace quarnell
