// SCSI commands through a fibre-channel miniport driver (IOCTL_SCSI_MINIPORT):
// the probe that asks whether the miniport serves a device, and the
// pass-through that carries one CDB with its data or sense back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "passthrough/fc_miniport_layout.h"
#include "passthrough/scsi_records.h"

namespace quarnell {

// 0 when the miniport accepts the probe (return code 0 or 1), -1 for another
// return code, else the error number of the refused call.
int ProbeFcPassThrough(const ScsiDevice* device, std::uint8_t (&reply)[kFcProbeSize]);
bool IsFcPassThroughSupported(const ScsiDevice* device);

// Reads the address text as up to two hexadecimal numbers of at most two
// digits each, one right behind the other ("0001" is 0x00 and 0x01); leading
// blanks before each are skipped, and a number the text does not supply is 0.
void ParseFcAddress(const char* text, std::uint8_t* first, std::uint8_t* second);

enum class FcOutcome {
  Completed,     // the device answered GOOD; the data came back
  DeviceStatus,  // the device ended with another status; sense came back
  CallRefused,   // the request never reached the device
};

struct FcPassThroughResult {
  FcOutcome outcome = FcOutcome::CallRefused;
  std::uint32_t error = 0;   // the error number of a refused call
  std::uint8_t status = 0;   // the device's status byte
};

// Sends one CDB (at most 16 bytes) that brings data from the device. On
// return *length holds the bytes copied into data: the data, or, for a
// status other than GOOD, the sense bytes. A length above 524291 or a CDB
// longer than 16 bytes is refused (ERROR_INVALID_PARAMETER) before anything is sent.
FcPassThroughResult FcScsi3PassThrough(const ScsiDevice* device, std::string address, const std::uint8_t* cdb,
                                       std::int32_t cdbLength, std::uint32_t timeout, std::uint8_t* data,
                                       std::uint32_t* length);

}  // namespace quarnell
