// SCSI commands through a fibre-channel miniport driver (IOCTL_SCSI_MINIPORT):
// the probe that asks whether the miniport serves a device, and the
// pass-through that carries one CDB with its data or sense back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "passthrough/scsi_records.h"

namespace quarnell {

inline constexpr char kFcSignature[8] = {'V', 'E', 'L', 'Q', 'F', 0, 0, 0};
constexpr std::uint32_t kFcProbeControlCode = 1;
constexpr std::uint32_t CSMI_FC_SCSI3_PASSTHRU = 2;
constexpr std::uint32_t kFcProbeTimeout = 180;

// The probe request: the SRB_IO_CONTROL header and 16 bytes.
constexpr std::size_t kFcProbeSize = 44;
constexpr std::size_t kFcProbePathByte = 28, kFcProbeTargetByte = 29, kFcProbeLunByte = 30;
constexpr std::size_t kFcProbeReplyHandle = 32;  // 4 bytes the pass-through carries at 28-31
constexpr std::size_t kFcProbeReplyName = 36;    // 8 bytes it carries at 32-39

// The pass-through request: header, 120 bytes of request and sense, data.
constexpr std::size_t kFcPassThroughSize = 524439;
constexpr std::size_t kFcHandleOffset = 28, kFcNameOffset = 32, kFcCdbLengthOffset = 40;
constexpr std::size_t kFcPathOffset = 41, kFcTargetOffset = 42, kFcCdbOffset = 44;
constexpr std::size_t kFcDirectionOffset = 60, kFcStatusOffset = 84, kFcSenseCountOffset = 87;
constexpr std::size_t kFcSenseOffset = 88, kFcSenseSize = 60, kFcDataOffset = 148;
constexpr std::uint32_t kFcMaxDataLength = kFcPassThroughSize - kFcDataOffset;  // 524291
constexpr std::uint32_t kFcPayloadOverhead = 120;
static_assert(kFcMaxDataLength == 524291);
static_assert(kFcSenseOffset + kFcSenseSize == kFcDataOffset);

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
