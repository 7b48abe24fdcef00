// The identity of an array controller as the controller list shows it: unit
// serial number, device identifier, slot and a text from its parameter data.
// Each query returns true on success; on failure it returns false and leaves
// the output text as it was. A driver call that was refused is a failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "passthrough/scsi_records.h"
#include "passthrough/pass_through_request.h"
#include "passthrough/vendor_command.h"

namespace quarnell {

constexpr std::uint32_t kIdentityQueryTimeout = 4;  // seconds

// One of the queries an identity is read from, as it goes out: the INQUIRY
// of a vital product data page, or a vendor query, and how many bytes it
// asks for.
struct IdentityQuery {
  std::uint8_t cdb[16] = {};
  std::uint8_t cdbLength = 0;
  std::uint32_t length = 0;
};
IdentityQuery VpdPageQuery(std::uint8_t page);
IdentityQuery VendorQuery(std::uint8_t subOperation);

// A query's whole answer as the device gave it, for a copy of the machine:
// whether the call went through (and its error when not), the status, the
// sense and the data it sent.
struct IdentityAnswer {
  bool callSucceeded = false;
  std::uint32_t error = 0;
  std::uint8_t status = 0;
  std::vector<std::uint8_t> sense;
  std::vector<std::uint8_t> data;
};
IdentityAnswer AskIdentityQuery(const ScsiDevice& device, const IdentityQuery& query);

bool GetSerialNumber(const ScsiDevice* device, std::string& serial);
bool GetDeviceIdentifier(const ScsiDevice* device, std::string& identifier);
bool GetControllerSlot(const ScsiDevice* device, std::string& slot);  // "Pri", "Sec" or "Unk"
// The SCSI status of the parameter query (kPassThroughCallFailed when the
// call was refused); the request, with 512 bytes of parameter data, is the
// caller's to release with FreeRequest.
int SenseControllerParameters(const ScsiDevice* device, PassThroughRequest** request);
bool GetControllerParameterText(const ScsiDevice* device, std::string& text);

}  // namespace quarnell
