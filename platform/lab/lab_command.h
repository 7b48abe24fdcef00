// One SCSI command as a lab device receives it, and its answer: status,
// sense, bytes moved, delay or a failed call; and fixed-format sense.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "passthrough/sense_text.h"

namespace quarnell::lab {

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
  std::uint8_t status = kStatusGood;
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
