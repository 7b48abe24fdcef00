#include "discovery/dos_device_map.h"

#include <cstdio>
#include <cstring>

#include "discovery/text_utils.h"
#include "passthrough/alloc.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"

namespace quarnell {
namespace {

struct DosDeviceMap {
  std::int32_t count = -1;
  DosDeviceEntry* entries[kMaxDosDevices] = {};
  std::int32_t Closed = 0;
};

DosDeviceMap g_map;

void AddEntry(const char* name, std::size_t length) {
  char path[kDosDevicePathSize];
  // A name too long for the path buffer cannot be opened by its full name;
  // it is left out rather than opened under a truncated one.
  const int written = std::snprintf(path, sizeof path, "\\\\.\\%s", name);
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof path) return;

  auto* entry = CallocOrExitAs<DosDeviceEntry>(1);
  g_map.entries[g_map.count++] = entry;
  entry->Name = CopyPrintableString(name, static_cast<int>(length));
  entry->Handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  if (entry->Handle != INVALID_HANDLE_VALUE) {
    std::uint32_t returned = 0;
    // The result is not looked at: a failed request leaves the zero address.
    SCSI_ADDRESS address{};
    if (DeviceIoControl(entry->Handle, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address,
                        sizeof address, &returned, nullptr))
      entry->Address = address;
  }
}

}  // namespace

bool IsScsiDosDeviceName(const char* name) {
  if (name == nullptr) return false;
  static const char* const kParts[] = {"Scsi", "TAPE", "PhysicalDrive",
                                       "DISK", "Scanner", "FibreArray"};
  for (const char* part : kParts)
    if (FindSubstring(name, part) != nullptr) return true;
  return std::strlen(name) >= 6 && name[5] == ':';
}

const char* DeviceKindName(std::uint32_t deviceType) {
  switch (deviceType) {
    case 0:
    case 5: return "PhysicalDrive";
    case 1: return "TAPE";
    case 12: return "FibreArray";
    default: return "UNKNOWN";
  }
}

void ScanDosDevices() {
  if (g_map.count >= 0) return;
  // The listing is asked for in 8192 characters first; a host whose listing
  // is longer (a current Windows host's often is) answers that the buffer
  // is too small, and the buffer grows until the listing fits, up to a
  // bound. Any other failure, or a listing past the bound, leaves the map
  // empty.
  std::uint32_t capacity = kDosDeviceListSize;
  char* list = nullptr;
  std::uint32_t stored = 0;
  for (;;) {
    list = static_cast<char*>(CallocOrExit(capacity + 1, 1));
    stored = QueryDosDeviceA(nullptr, list, capacity);
    if (stored != 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER || capacity >= kMaxDosDeviceListSize) break;
    list = SafeFree(list);
    capacity *= 2;
  }
  g_map.count = 0;
  if (stored == 0) {
    SafeFree(list);
    return;
  }
  const std::uint32_t previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Walk only the characters the listing reported; a name not terminated
  // within them ends at the reported length (the extra byte is always zero).
  const std::size_t limit = stored < capacity ? stored : capacity;
  std::size_t at = 0;
  while (at < limit && list[at] != '\0' && g_map.count < kMaxDosDevices) {
    const std::size_t length = strnlen(list + at, limit - at);
    list[at + length] = '\0';
    if (IsScsiDosDeviceName(list + at)) AddEntry(list + at, length);
    at += length + 1;
  }
  SetErrorMode(previousMode);
  SafeFree(list);
}

HANDLE ClaimDosDevice(std::uint32_t deviceType, std::int32_t port, std::int32_t path,
                      std::int32_t target, std::int32_t lun) {
  if (g_map.Closed) return nullptr;
  ScanDosDevices();
  const char* kind = DeviceKindName(deviceType);
  for (std::int32_t i = 0; i < g_map.count; ++i) {
    DosDeviceEntry* e = g_map.entries[i];
    // The port number counts as much as the rest: a class-driver device at the
    // same path, target and LUN on another port is another device.
    const bool addressed = e->Address.Length != 0 && IsUsableHandle(e->Handle);
    if (addressed && FindSubstring(e->Name, kind) != nullptr && e->Address.PortNumber == port &&
        e->Address.PathId == path && e->Address.TargetId == target && e->Address.Lun == lun &&
        e->Claimed == 0) {
      e->Claimed = 1;
      return e->Handle;
    }
  }
  return nullptr;
}

char* GetDosDeviceName(HANDLE handle) {
  if (g_map.Closed) return nullptr;
  ScanDosDevices();
  for (std::int32_t i = 0; i < g_map.count; ++i) {
    const DosDeviceEntry* e = g_map.entries[i];
    if (e->Handle == handle && e->Name != nullptr)
      return CopyPrintableString(e->Name, static_cast<int>(std::strlen(e->Name)));
  }
  return nullptr;
}

void CloseDosDevices() {
  if (g_map.Closed) return;
  for (std::int32_t i = 0; i < g_map.count; ++i) {
    DosDeviceEntry* e = g_map.entries[i];
    if (e->Claimed == 0 && e->Handle != INVALID_HANDLE_VALUE && e->Handle != nullptr) {
      CloseHandle(e->Handle);
      e->Handle = nullptr;
    }
  }
  g_map.Closed = 1;
}

int GetDosDeviceCount() { return g_map.count; }

const DosDeviceEntry* GetDosDeviceEntry(int index) {
  if (index < 0 || index >= g_map.count) return nullptr;
  return g_map.entries[index];
}

void ResetDosDeviceMapForTests() {
  for (std::int32_t i = 0; i < g_map.count; ++i) {
    DosDeviceEntry* e = g_map.entries[i];
    if (e->Claimed == 0 && IsUsableHandle(e->Handle)) CloseHandle(e->Handle);
    SafeFree(e->Name);
    g_map.entries[i] = SafeFree(e);
  }
  g_map = DosDeviceMap{};
}

}  // namespace quarnell
