// Console print-outs of the diagnostics library: adapters, devices, DOS
// device entries, pass-through outcomes, sense data, byte ranges and the
// system's text for an error number. Everything goes to standard output.
#pragma once

#include <cstdint>

#include "discovery/dos_device_map.h"
#include "passthrough/scsi_records.h"
#include "passthrough/pass_through_request.h"

namespace quarnell {

void HexDump(const std::uint8_t* bytes, std::uint32_t count);
void PrintWindowsError(std::uint32_t code);
void PrintScsiStatusAndSense(const PassThroughRequest* request);
void PrintRequestResult(std::uint8_t ok, std::uint32_t bytesReturned, const PassThroughRequest* request,
                        std::uint32_t length);
void PrintRequestResultAndData(std::uint8_t ok, std::uint32_t bytesReturned, const PassThroughRequest* request,
                               std::uint32_t length);
void PrintDevice(const ScsiDevice* device);
void PrintAdapter(const ScsiAdapter* adapter);
void PrintDosDeviceEntry(const DosDeviceEntry* entry);

}  // namespace quarnell
