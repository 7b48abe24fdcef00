// The process-wide adapter table: every SCSI port of the machine and the
// devices it reports, built once on first use.
#pragma once

#include <cstdint>

#include "passthrough/scsi_records.h"

namespace quarnell {

constexpr int kMaxAdapters = 19;  // the table's 20 entries keep one empty to end it
constexpr std::size_t kLocationSize = 16;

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

ScsiAdapter* BuildAdapter(std::int32_t port);
// Opens port n and reads its 2048-byte inquiry-data block (owned by the
// caller); null, with *handle untouched, when the port yields nothing.
std::uint8_t* ReadAdapterInquiryData(std::int32_t port, HANDLE* handle);
IO_SCSI_CAPABILITIES* ReadAdapterCapabilities(HANDLE handle);

// Releases every adapter and returns the table to "not built". Only tests use
// this: the program builds the table once and keeps it for its whole life.
void ResetAdapterTableForTests();

}  // namespace quarnell
