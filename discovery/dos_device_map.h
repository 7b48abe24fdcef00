// The process-wide map of DOS device names that may stand for SCSI
// class-driver devices, and the claiming that hands a claimed SCSI device
// the handle of its class-driver device.
#pragma once

#include <cstdint>

#include "passthrough/port_structs.h"
#include "passthrough/port_types.h"

namespace quarnell {

struct DosDeviceEntry {
  char* Name;            // printable copy of the DOS name
  HANDLE Handle;         // INVALID_HANDLE_VALUE when the open failed; null once closed
  SCSI_ADDRESS Address;  // all zero when the open or the address request failed
  std::int32_t Claimed;  // 1 once the handle was handed to a device
};

constexpr int kMaxDosDevices = 100;
constexpr std::uint32_t kDosDeviceListSize = 8192;       // the listing's first buffer, in characters
constexpr std::uint32_t kMaxDosDeviceListSize = 1u << 20;  // how far it grows for a longer listing
constexpr std::size_t kDosDevicePathSize = 256;

// Builds the map once: lists the DOS names, keeps those IsScsiDosDeviceName
// accepts (the first 100), opens each and asks for its SCSI address.
void ScanDosDevices();
bool IsScsiDosDeviceName(const char* name);
// "PhysicalDrive", "TAPE", "FibreArray" or "UNKNOWN" for inquiry byte 0 taken whole.
const char* DeviceKindName(std::uint32_t deviceType);
// Hands over the handle of the first unclaimed entry of the device's kind
// whose reported SCSI address is the device's own port, path, target and
// LUN; null when none matches. An entry without a reported address (its open
// or its address request failed) never matches: it may stand for any device.
HANDLE ClaimDosDevice(std::uint32_t deviceType, std::int32_t port, std::int32_t path,
                      std::int32_t target, std::int32_t lun);
// A new copy of the name of the entry holding handle; null when none does.
char* GetDosDeviceName(HANDLE handle);
// Closes every handle that was never handed over; after it the map gives nothing.
void CloseDosDevices();

// Read access for print-outs and reports: -1 before the map is built.
int GetDosDeviceCount();
const DosDeviceEntry* GetDosDeviceEntry(int index);

// Frees the map and returns it to "not built", closing the handles it still
// owns. Only tests use this: the program keeps the map for its whole life.
void ResetDosDeviceMapForTests();

}  // namespace quarnell
