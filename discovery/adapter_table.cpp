/*
 * Enumerates the SCSI ports once and keeps the resulting adapters and devices in g_table.
 * BuildAdapterTable opens port after port; for each, BuildAdapter reads the inquiry block and
 * registry texts, and AddDevice turns every record into a ScsiDevice. GetAdapter, GetAdapterCount
 * and GetPortFailures trigger the build on first use, and the searches through ForEachDevice do so
 * by way of GetAdapter. Each adapter owns its handle, texts and capabilities; its devices borrow
 * the handle and capabilities, which ReleaseAdapter takes into account.
 */
#include "discovery/adapter_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "discovery/adapter_registry.h"
#include "discovery/dos_device_map.h"
#include "discovery/inquiry_block_reader.h"
#include "passthrough/alloc.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"

namespace quarnell {
namespace {

// A count of -1 means not built yet, which keeps it apart from 0, a finished enumeration that
// found no adapter and is not repeated.
struct AdapterTable {
  std::int32_t count = -1;
  std::vector<ScsiAdapter*> entries;  // count adapters, then the empty entry that ends them
  std::vector<PortFailure> failures;
};

// Never destroyed: the table holds its adapters for the whole life of the
// process, to its very end, as it always has.
AdapterTable& g_table = *new AdapterTable;

// Inquiry byte 0 when there is one; a device that reported no inquiry bytes
// is searched for as an unknown kind.
std::uint32_t DeviceTypeByte(const ScsiDevice& device) {
  return device.InquiryLength > 0 ? device.InquiryData[0] : 0x7Fu;
}

// Copies everything it needs out of the record, because BuildAdapter frees the inquiry block after
// the walk. The adapter's Handle and Capabilities must already be set, as the device takes both
// over.
void AddDevice(ScsiAdapter* adapter, const InquiryRecordView& record) {
  ++adapter->DeviceCount;
  if (adapter->DeviceCount > adapter->DeviceCapacity) {
    // Capacity runs 2, 4, 8 and so on: the fifth device finds 4 places and grows the array to 8.
    // Only the pointers move, so ScsiDevice addresses stay valid.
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
  // The text starts at inquiry byte 8, behind the binary header. A 36-byte record puts 28 bytes
  // into a 37-byte buffer.
  if (record.length > 8) std::memcpy(device->InquiryText, record.data + 8, record.length - 8);
  device->InquiryData = static_cast<std::uint8_t*>(CallocOrExit(record.length + 1u, 1));
  std::memcpy(device->InquiryData, record.data, record.length);

  if (device->Claimed) {
    HANDLE claimed =
        ClaimDosDevice(DeviceTypeByte(*device), adapter->PortNumber, device->PathId,
                       device->TargetId, device->Lun);
    // When no usable handle comes back, the device goes on using the adapter's handle.
    if (IsUsableHandle(claimed)) device->Handle = claimed;
  }
}

}  // namespace

std::uint8_t* ReadAdapterInquiryData(std::int32_t port, HANDLE* handle, std::size_t* size,
                                     bool* opened, std::uint32_t* error) {
  if (opened != nullptr) *opened = false;
  if (error != nullptr) *error = ERROR_SUCCESS;
  char location[kLocationSize] = {};
  // Even a three-digit port fits: the name takes 12 characters and a zero of the 16 bytes.
  std::snprintf(location, sizeof location, "\\\\.\\SCSI%d:", port);
  HANDLE h = CreateFileA(location, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // *opened stays false here, which BuildAdapterTable takes as the end of the ports.
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (opened != nullptr) *opened = true;
  // A port with many devices answers that the block is too small; it is
  // asked again with a larger one rather than left out with its devices.
  for (std::size_t capacity = kAdapterInquiryBlockSize;; capacity *= 2) {
    auto* block = static_cast<std::uint8_t*>(CallocOrExit(capacity, 1));
    std::uint32_t returned = 0;
    // On success the caller takes over both the handle and the block. *size is the block's
    // capacity, not the count of bytes returned.
    if (DeviceIoControl(h, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, block,
                        static_cast<std::uint32_t>(capacity), &returned, nullptr)) {
      *handle = h;
      *size = capacity;
      return block;
    }
    // Fetched before the block is freed and the handle closed, since later calls may replace the
    // last-error value.
    const std::uint32_t failed = GetLastError();
    SafeFree(block);
    // Tests the next size before doubling: an 8 MiB block may still grow to 16 MiB, a 16 MiB block
    // may not.
    if (failed != ERROR_INSUFFICIENT_BUFFER || capacity * 2 > kMaxAdapterInquiryBlockSize) {
      // A failure without an error number gets a general one, because error 0 in a PortFailure
      // marks a port past the table's limit.
      if (error != nullptr) *error = failed == ERROR_SUCCESS ? ERROR_GEN_FAILURE : failed;
      CloseHandle(h);
      return nullptr;
    }
  }
}

// Null when the request fails. BuildAdapter accepts that, so an adapter and its devices can have
// null Capabilities.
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

ScsiAdapter* BuildAdapter(std::int32_t port, bool* opened, std::uint32_t* error) {
  HANDLE handle = nullptr;
  std::size_t size = 0;
  std::uint8_t* block = ReadAdapterInquiryData(port, &handle, &size, opened, error);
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

  // Comes after the handle and capabilities are stored, because AddDevice copies them into each
  // device.
  WalkInquiryBlock(block, size,
                   [adapter](const InquiryRecordView& record) { AddDevice(adapter, record); });
  SafeFree(block);
  return adapter;
}

// The count is set only at the end, so nothing called during the build may use GetAdapter or the
// other getters: they would start the enumeration again. An index is not a port number: if port 1
// opens but fails its request, port 2 lands at index 1 and port 1 goes to the failures.
void BuildAdapterTable() {
  if (g_table.count >= 0) return;
  // The first port that cannot be opened ends the enumeration. A port that
  // opens but cannot report its devices is left out and reported, and the
  // ports after it are still read: a busy or odd port must not hide them.
  std::int32_t port = 0;
  for (; port < kMaxAdapters; ++port) {
    bool opened = false;
    std::uint32_t error = ERROR_SUCCESS;
    ScsiAdapter* adapter = BuildAdapter(port, &opened, &error);
    if (adapter != nullptr) {
      g_table.entries.push_back(adapter);
    } else if (opened) {
      g_table.failures.push_back({port, error});
    } else {
      break;
    }
  }
  // True only when the loop ran through all 256 ports without a break. Port 256 is then opened
  // merely to learn whether it exists, and is closed at once.
  if (port == kMaxAdapters) {
    char location[kLocationSize] = {};
    std::snprintf(location, sizeof location, "\\\\.\\SCSI%d:", port);
    HANDLE h = CreateFileA(location, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      g_table.failures.push_back({port, ERROR_SUCCESS});
    }
  }
  // Taken before the null entry is added, so that entry is not counted.
  g_table.count = static_cast<std::int32_t>(g_table.entries.size());
  g_table.entries.push_back(nullptr);
}

std::int32_t GetAdapterCount() {
  BuildAdapterTable();
  return g_table.count;
}

// The null for an index past the end is what stops the loop in ForEachDevice.
ScsiAdapter* GetAdapter(std::int32_t index) {
  BuildAdapterTable();
  if (index < 0 || index >= g_table.count) return nullptr;
  return g_table.entries[static_cast<std::size_t>(index)];
}

const std::vector<PortFailure>& GetPortFailures() {
  BuildAdapterTable();
  return g_table.failures;
}

ScsiDevice* FindDeviceAt(std::int32_t port, std::int32_t pathId, std::int32_t targetId, std::int32_t lun) {
  ScsiDevice* found = nullptr;
  ForEachDevice([&](ScsiAdapter& a, ScsiDevice& d) {
    // ForEachDevice cannot be left early, so the null test keeps the first match while the walk
    // runs on.
    if (found == nullptr && a.PortNumber == port && d.PathId == pathId && d.TargetId == targetId && d.Lun == lun)
      found = &d;
  });
  return found;
}

// Compares addresses, not contents: a copy of a table device is not found.
ScsiAdapter* AdapterOf(const ScsiDevice* device) {
  ScsiAdapter* found = nullptr;
  ForEachDevice([&](ScsiAdapter& a, ScsiDevice& d) {
    if (found == nullptr && &d == device) found = &a;
  });
  return found;
}

// Does not build the table itself; before the build it finds nothing and returns null. The first
// fibre-channel adapter in table order wins. Failing that, an adapter with six buses is chosen
// only if it is the sole one, as two of them leave no clear choice.
ScsiAdapter* FindPreferredAdapter() {
  const std::size_t count = g_table.count > 0 ? static_cast<std::size_t>(g_table.count) : 0;
  for (std::size_t i = 0; i < count; ++i)
    if (g_table.entries[i]->IsFibreChannel) return g_table.entries[i];
  ScsiAdapter* found = nullptr;
  int withSixBuses = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (g_table.entries[i]->Buses == 6) {
      ++withSixBuses;
      found = g_table.entries[i];
    }
  }
  return withSixBuses == 1 ? found : nullptr;
}

// Returns whether the port accepted the request. The table is not touched, so its device list
// stays as it was built.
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
    // An equal handle is borrowed from the adapter and is closed once, further down; only a handle
    // from ClaimDosDevice is closed here. The adapter's handle must therefore stay in place until
    // this loop ends.
    if (device->Handle != adapter->Handle) CloseHandle(device->Handle);
    SafeFree(device->InquiryText);
    SafeFree(device->InquiryData);
    SafeFree(device);
  }
  std::free(adapter->Devices);
  SafeFree(adapter->Location);
  // Shared by all devices of the adapter, so it is freed here and not in the device loop.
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
  for (std::int32_t i = 0; i < g_table.count; ++i)
    ReleaseAdapter(g_table.entries[static_cast<std::size_t>(i)]);
}

void ResetAdapterTableForTests() {
  // Has to come first: the assignment below drops the adapter pointers, and puts count back to -1
  // so that the next getter enumerates afresh.
  ReleaseAllAdapters();
  g_table = AdapterTable{};
}

}  // namespace quarnell
