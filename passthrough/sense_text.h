// The standard meaning of a device's sense data: the sense key's name and
// the text of its additional sense code and qualifier (ASC/ASCQ), looked up
// in a table of the codes SCSI defines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quarnell {

// The status bytes, sense keys and additional sense codes the device code
// acts on and the lab's devices answer with.
constexpr std::uint8_t kStatusGood = 0x00;
constexpr std::uint8_t kStatusCheckCondition = 0x02;
constexpr std::uint8_t kStatusReservationConflict = 0x18;
constexpr std::uint8_t kSenseKeyNoSense = 0x00;
constexpr std::uint8_t kSenseKeyNotReady = 0x02;
constexpr std::uint8_t kSenseKeyIllegalRequest = 0x05;
constexpr std::uint8_t kSenseKeyUnitAttention = 0x06;
constexpr std::uint8_t kAscInvalidCommandOperationCode = 0x20;
constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr std::uint8_t kAscLogicalUnitNotReady = 0x04;
constexpr std::uint8_t kAscqBecomingReady = 0x01;  // with kAscLogicalUnitNotReady

// The fields that say why a command failed, from fixed-format (0x70, 0x71)
// or descriptor-format (0x72, 0x73) sense data; none when the bytes are too
// few or of neither format.
struct SenseFields {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  bool hasCodes = false;  // the data reached the ASC and ASCQ bytes
};
std::optional<SenseFields> ParseSense(const std::uint8_t* sense, std::size_t length);

// "ILLEGAL REQUEST" for 5; every key 0-15 has a name.
const char* SenseKeyName(std::uint8_t key);
// "INVALID COMMAND OPERATION CODE" for 0x20/0x00; null for a code the table
// does not hold. Vendor-specific codes (ASC or ASCQ 0x80 and up) have none.
const char* AdditionalSenseText(std::uint8_t asc, std::uint8_t ascq);
// "CHECK CONDITION" for 0x02; null for a status SCSI does not define.
const char* ScsiStatusName(std::uint8_t status);

}  // namespace quarnell
