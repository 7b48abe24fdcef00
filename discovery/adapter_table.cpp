#include "discovery/adapter_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "discovery/adapter_registry.h"
#include "discovery/dos_device_map.h"
#include "discovery/inquiry_block_reader.h"
#include "passthrough/alloc.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_layer.h"

namespace quarnell {
namespace {

struct AdapterTable {
  std::int32_t count = -1;
  ScsiAdapter* entries[kMaxAdapters + 1] = {};
};

AdapterTable g_table;

// Inquiry byte 0 when there is one; a device that reported no inquiry bytes
// is searched for as an unknown kind.
std::uint32_t DeviceTypeByte(const ScsiDevice& device) {
  return device.InquiryLength > 0 ? device.InquiryData[0] : 0x7Fu;
}

void AddDevice(ScsiAdapter* adapter, const InquiryRecordView& record) {
  ++adapter->DeviceCount;
  if (adapter->DeviceCount > adapter->DeviceCapacity) {
    const std::int32_t capacity = adapter->DeviceCapacity == 0 ? 2 : adapter->DeviceCapacity * 2;
    void* grown = std::realloc(adapter->Devices, sizeof(ScsiDevice*) * capacity);
    if (grown == nullptr) ExitOutOfMemory("Unable to Allocate Memory!\n");
    adapter->Devices = static_cast<ScsiDevice**>(grown);
    adapter->DeviceCapacity = capacity;
  }
  auto* device = CallocOrExitAs<ScsiDevice>(1);
  adapter->Devices[adapter->DeviceCount - 1] = device;
  device->Handle = adapter->Handle;
  device->Capabilities = adapter->Capabilities;
  device->Bus = record.bus;
  device->PathId = record.pathId;
  device->TargetId = record.targetId;
  device->Lun = record.lun;
  device->Claimed = record.claimed;
  device->InquiryLength = record.length;
  // One byte more than the inquiry length, so the text is terminated even
  // for a record whose inquiry data is shorter than 9 bytes.
  device->InquiryText = static_cast<char*>(CallocOrExit(record.length + 1u, 1));
  if (record.length > 8) std::memcpy(device->InquiryText, record.data + 8, record.length - 8);
  device->InquiryData = static_cast<std::uint8_t*>(CallocOrExit(record.length + 1u, 1));
  std::memcpy(device->InquiryData, record.data, record.length);

  if (device->Claimed) {
    HANDLE claimed =
        ClaimDosDevice(DeviceTypeByte(*device), device->PathId, device->TargetId, device->Lun);
    if (IsUsableHandle(claimed)) device->Handle = claimed;
  }
}

}  // namespace

std::uint8_t* ReadAdapterInquiryData(std::int32_t port, HANDLE* handle) {
  char location[kLocationSize] = {};
  std::snprintf(location, sizeof location, "\\\\.\\SCSI%d:", port);
  HANDLE h = CreateFileA(location, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  auto* block = static_cast<std::uint8_t*>(CallocOrExit(kAdapterInquiryBlockSize, 1));
  std::uint32_t returned = 0;
  if (!DeviceIoControl(h, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, block,
                       static_cast<std::uint32_t>(kAdapterInquiryBlockSize), &returned, nullptr)) {
    CloseHandle(h);
    SafeFree(block);
    return nullptr;
  }
  *handle = h;
  return block;
}

IO_SCSI_CAPABILITIES* ReadAdapterCapabilities(HANDLE handle) {
  IO_SCSI_CAPABILITIES capabilities{};
  std::uint32_t returned = 0;
  if (!DeviceIoControl(handle, IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &capabilities,
                       sizeof capabilities, &returned, nullptr))
    return nullptr;
  auto* copy = CallocOrExitAs<IO_SCSI_CAPABILITIES>(1);
  *copy = capabilities;
  return copy;
}

ScsiAdapter* BuildAdapter(std::int32_t port) {
  HANDLE handle = nullptr;
  std::uint8_t* block = ReadAdapterInquiryData(port, &handle);
  if (block == nullptr) return nullptr;

  auto* adapter = CallocOrExitAs<ScsiAdapter>(1);
  adapter->Handle = handle;
  adapter->PortNumber = port;
  adapter->Name = GetAdapterDeviceName(port);
  adapter->Driver = GetAdapterDriver(port);
  adapter->Description = GetAdapterDescription(port);
  adapter->Location = static_cast<char*>(CallocOrExit(kLocationSize, 1));
  std::snprintf(adapter->Location, kLocationSize, "\\\\.\\SCSI%d:", port);
  adapter->Buses = block[0];
  adapter->IsFibreChannel = IsFibreChannelAdapter(adapter->Description);
  adapter->Capabilities = ReadAdapterCapabilities(handle);

  WalkInquiryBlock(block, kAdapterInquiryBlockSize,
                   [adapter](const InquiryRecordView& record) { AddDevice(adapter, record); });
  SafeFree(block);
  return adapter;
}

void BuildAdapterTable() {
  if (g_table.count >= 0) return;
  std::int32_t n = 0;
  // Past the table's limit no further port is opened.
  for (; n < kMaxAdapters; ++n) {
    g_table.entries[n] = BuildAdapter(n);
    if (g_table.entries[n] == nullptr) break;
  }
  g_table.count = n;
}

std::int32_t GetAdapterCount() {
  BuildAdapterTable();
  return g_table.count;
}

ScsiAdapter* GetAdapter(std::int32_t index) {
  BuildAdapterTable();
  if (index < 0 || index >= g_table.count) return nullptr;
  return g_table.entries[index];
}

ScsiDevice* FindDeviceAt(std::int32_t port, std::int32_t pathId, std::int32_t targetId, std::int32_t lun) {
  ScsiDevice* found = nullptr;
  ForEachDevice([&](ScsiAdapter& a, ScsiDevice& d) {
    if (found == nullptr && a.PortNumber == port && d.PathId == pathId && d.TargetId == targetId && d.Lun == lun)
      found = &d;
  });
  return found;
}

ScsiAdapter* AdapterOf(const ScsiDevice* device) {
  ScsiAdapter* found = nullptr;
  ForEachDevice([&](ScsiAdapter& a, ScsiDevice& d) {
    if (found == nullptr && &d == device) found = &a;
  });
  return found;
}

ScsiAdapter* FindPreferredAdapter() {
  for (std::int32_t i = 0; i < g_table.count; ++i)
    if (g_table.entries[i]->IsFibreChannel) return g_table.entries[i];
  ScsiAdapter* found = nullptr;
  int withSixBuses = 0;
  for (std::int32_t i = 0; i < g_table.count; ++i) {
    if (g_table.entries[i]->Buses == 6) {
      ++withSixBuses;
      found = g_table.entries[i];
    }
  }
  return withSixBuses == 1 ? found : nullptr;
}

bool RescanAdapterBus(ScsiAdapter* adapter) {
  if (adapter == nullptr || adapter->Handle == nullptr) return false;
  std::uint32_t returned = 0;
  return DeviceIoControl(adapter->Handle, IOCTL_SCSI_RESCAN_BUS, nullptr, 0, nullptr, 0, &returned,
                         nullptr);
}

std::int32_t ReleaseAdapter(ScsiAdapter* adapter) {
  if (adapter == nullptr) return 0;
  for (std::int32_t i = 0; i < adapter->DeviceCount; ++i) {
    ScsiDevice* device = adapter->Devices[i];
    if (device->Handle != adapter->Handle) CloseHandle(device->Handle);
    SafeFree(device->InquiryText);
    SafeFree(device->InquiryData);
    SafeFree(device);
  }
  std::free(adapter->Devices);
  SafeFree(adapter->Location);
  SafeFree(adapter->Capabilities);
  SafeFree(adapter->Name);
  SafeFree(adapter->Driver);
  SafeFree(adapter->Description);
  CloseHandle(adapter->Handle);
  SafeFree(adapter);
  return 0;
}

void ReleaseAllAdapters() {
  if (g_table.count <= 0) return;
  for (std::int32_t i = 0; i < g_table.count; ++i) ReleaseAdapter(g_table.entries[i]);
}

void ResetAdapterTableForTests() {
  ReleaseAllAdapters();
  g_table = AdapterTable{};
}

}  // namespace quarnell
