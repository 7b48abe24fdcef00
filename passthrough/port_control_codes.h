// Control codes of the SCSI port interface, built from device type,
// function, transfer method and access as the control-code scheme packs them.
#pragma once

#include <cstdint>

namespace quarnell {

constexpr std::uint32_t MakeControlCode(std::uint32_t deviceType, std::uint32_t function,
                                        std::uint32_t method, std::uint32_t access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

constexpr std::uint32_t kScsiControllerDeviceType = 0x4;  // the SCSI port's device type
constexpr std::uint32_t kMethodBuffered = 0;
constexpr std::uint32_t kAnyAccess = 0;
constexpr std::uint32_t kReadWriteAccess = 3;

constexpr std::uint32_t IOCTL_SCSI_MINIPORT =
    MakeControlCode(kScsiControllerDeviceType, 0x402, kMethodBuffered, kReadWriteAccess);
constexpr std::uint32_t IOCTL_SCSI_GET_INQUIRY_DATA =
    MakeControlCode(kScsiControllerDeviceType, 0x403, kMethodBuffered, kAnyAccess);
constexpr std::uint32_t IOCTL_SCSI_GET_CAPABILITIES =
    MakeControlCode(kScsiControllerDeviceType, 0x404, kMethodBuffered, kAnyAccess);
constexpr std::uint32_t IOCTL_SCSI_PASS_THROUGH_DIRECT =
    MakeControlCode(kScsiControllerDeviceType, 0x405, kMethodBuffered, kReadWriteAccess);
constexpr std::uint32_t IOCTL_SCSI_GET_ADDRESS =
    MakeControlCode(kScsiControllerDeviceType, 0x406, kMethodBuffered, kAnyAccess);
constexpr std::uint32_t IOCTL_SCSI_RESCAN_BUS =
    MakeControlCode(kScsiControllerDeviceType, 0x407, kMethodBuffered, kAnyAccess);

// The name of a control code for journals and print-outs ("0x%08X" when unknown).
const char* ControlCodeName(std::uint32_t code);

}  // namespace quarnell
