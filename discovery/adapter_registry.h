// Describing an adapter from the registry: its device name, driver and the
// description of the driver's first device instance, with their fallbacks,
// and the fibre-channel test on that description.
#pragma once

#include <cstdint>

namespace quarnell {

constexpr std::uint32_t kRegistryValueSize = 260;

// Each returns a new text the caller owns, never null.
char* GetAdapterDeviceName(std::int32_t port);   // "Scsi Port %d" when unreadable
char* GetAdapterDriver(std::int32_t port);       // "Unknown" when unreadable
char* GetAdapterDescription(std::int32_t port);  // "Unknown" when unreadable

// The printable copy of a registry value under HKEY_LOCAL_MACHINE; null when
// the key or value cannot be read, the value does not fit 260 bytes, or it is empty.
char* ReadRegistryString(const char* keyPath, const char* valueName);

// True for a description naming "Fibre" and "Channel", or "zelmport".
bool IsFibreChannelAdapter(const char* description);

}  // namespace quarnell
