// The process-wide adapter table: every SCSI port of the machine and the
// devices it reports, built once on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "passthrough/scsi_records.h"

namespace quarnell {

// The table grows as ports are found, up to the ports a SCSI_ADDRESS can
// name (its port number is one byte): a port past them could not be told
// from a lower one when class-driver devices are claimed. No further port is
// opened then, and the first one left out is reported as such.
constexpr int kMaxAdapters = 256;
constexpr std::size_t kLocationSize = 16;
// The inquiry-data request starts with a block of kAdapterInquiryBlockSize
// bytes and, while the port answers that it does not fit, asks again with
// twice as many, up to this size.
constexpr std::size_t kMaxAdapterInquiryBlockSize = std::size_t{16} << 20;

// A port left out of the table although it opened: its inquiry-data request
// failed (error is that request's error number), or it lies past the table's
// limit (error 0). The table goes on with the next port in the first case.
struct PortFailure {
  std::int32_t port;
  std::uint32_t error;
};

void BuildAdapterTable();
std::int32_t GetAdapterCount();
ScsiAdapter* GetAdapter(std::int32_t index);
ScsiAdapter* FindPreferredAdapter();

// Calls visit(adapter, device) for every device of the table, adapter by
// adapter in table order and each adapter's devices in its order.
template <typename Visit>
void ForEachDevice(Visit&& visit) {
  for (std::int32_t i = 0; ScsiAdapter* adapter = GetAdapter(i); ++i)
    for (std::int32_t d = 0; d < adapter->DeviceCount; ++d) visit(*adapter, *adapter->Devices[d]);
}
// The device at port:path:target:lun; null when the table has none there.
ScsiDevice* FindDeviceAt(std::int32_t port, std::int32_t pathId, std::int32_t targetId, std::int32_t lun);
// The adapter that reports the device; null when the device is not in the table.
ScsiAdapter* AdapterOf(const ScsiDevice* device);
bool RescanAdapterBus(ScsiAdapter* adapter);
std::int32_t ReleaseAdapter(ScsiAdapter* adapter);
void ReleaseAllAdapters();

// The ports left out of the table although they opened, in port order.
const std::vector<PortFailure>& GetPortFailures();

// Null when the port yields nothing; *opened (when given) then tells whether
// the port opened at all, and *error the failed request's error number.
ScsiAdapter* BuildAdapter(std::int32_t port, bool* opened = nullptr, std::uint32_t* error = nullptr);
// Opens port n and reads its inquiry-data block (owned by the caller, *size
// bytes), asking again with a larger block while the answer does not fit;
// null, with *handle untouched, when the port yields nothing. *opened and
// *error as for BuildAdapter.
std::uint8_t* ReadAdapterInquiryData(std::int32_t port, HANDLE* handle, std::size_t* size,
                                     bool* opened = nullptr, std::uint32_t* error = nullptr);
IO_SCSI_CAPABILITIES* ReadAdapterCapabilities(HANDLE handle);

// Releases every adapter and returns the table to "not built". Only tests use
// this: the program builds the table once and keeps it for its whole life.
void ResetAdapterTableForTests();

}  // namespace quarnell
