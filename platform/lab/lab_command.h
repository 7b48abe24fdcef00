// One SCSI command as a lab device receives it, and its answer: status,
// sense, bytes moved, delay or a failed call. The SCSI status, sense-key and
// additional-sense codes the lab's devices use, and fixed-format sense.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quarnell::lab {

namespace scsi {
constexpr std::uint8_t kGood = 0x00;
constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kReservationConflict = 0x18;

constexpr std::uint8_t kNoSense = 0x0;
constexpr std::uint8_t kNotReady = 0x2;
constexpr std::uint8_t kIllegalRequest = 0x5;
constexpr std::uint8_t kUnitAttention = 0x6;

constexpr std::uint8_t kAscInvalidOpcode = 0x20;
constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
constexpr std::uint8_t kAscNotReady = 0x04;
constexpr std::uint8_t kAscqBecomingReady = 0x01;
}  // namespace scsi

struct LabCommand {
  const std::uint8_t* cdb = nullptr;
  std::uint8_t cdbLength = 0;
  bool dataIn = false;                  // the request moves data from the device
  bool dataOut = false;                 // the request moves data to the device
  std::uint8_t* data = nullptr;         // the request's data buffer
  std::uint32_t length = 0;             // its DataTransferLength
};

struct LabCommandResult {
  std::optional<std::uint32_t> callError;  // the call fails; status and sense apply only with writesStatus
  bool writesStatus = false;               // the failed call wrote status and sense into the block
  std::uint8_t status = scsi::kGood;
  std::vector<std::uint8_t> sense;         // when the status carries sense
  std::optional<std::uint8_t> senseLength; // reported in place of the bytes written
  bool carriedOut = true;                  // the device itself acted on the command
  std::uint32_t transferred = 0;           // bytes moved
  int delayMs = 0;                         // how long the answer takes
};

// Fixed-format sense data of 18 bytes.
std::vector<std::uint8_t> FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

// A command that ends with CHECK CONDITION and that sense.
LabCommandResult CheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0);

}  // namespace quarnell::lab
