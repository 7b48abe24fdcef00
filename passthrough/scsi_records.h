// The records of discovery: one SCSI adapter (port) and one device it reports.
#pragma once

#include <cstdint>

#include "passthrough/port_structs.h"
#include "passthrough/port_types.h"

namespace quarnell {

struct ScsiDevice {
  HANDLE Handle;  // the adapter's (shared), or a class-driver handle taken by claiming (owned)
  std::int32_t Bus;
  std::int32_t PathId;
  std::int32_t TargetId;
  std::int32_t Lun;
  bool Claimed;
  char* InquiryText;  // inquiry bytes from 8 on, zero-terminated
  std::uint32_t InquiryLength;
  std::uint8_t* InquiryData;                 // the whole inquiry data, InquiryLength bytes
  const IO_SCSI_CAPABILITIES* Capabilities;  // the adapter's, or null
};

struct ScsiAdapter {
  HANDLE Handle;
  std::int32_t PortNumber;
  char* Location;  // "\\.\SCSIn:" in a 16-byte buffer
  char* Name;
  char* Driver;
  char* Description;
  std::int32_t Buses;
  bool IsFibreChannel;
  IO_SCSI_CAPABILITIES* Capabilities;  // null when the capabilities request failed
  std::int32_t DeviceCapacity;
  std::int32_t DeviceCount;
  ScsiDevice** Devices;
};

}  // namespace quarnell
