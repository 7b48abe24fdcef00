// The answers both backends give to the port calls that do not depend on what
// machine stands behind them: the capabilities block, a device's SCSI
// address, the adapter's bus information, the byte count of a completed
// pass-through, the registry values that describe a port, and the issuing of
// handles and registry keys. A backend models its machine and carries out one
// CDB; everything else it answers through these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "passthrough/port_structs.h"
#include "platform/common/bus_info_layout.h"
#include "platform/common/registry_map.h"

namespace quarnell {

// What a port reports in IO_SCSI_CAPABILITIES.
struct PortCapabilities {
  std::uint32_t maxTransferLength = 0x10000;
  std::uint32_t maximumPhysicalPages = 17;
  std::uint32_t supportedAsynchronousEvents = 0;
  std::uint32_t alignmentMask = 0;
  std::uint8_t taggedQueuing = 0;
  std::uint8_t adapterScansDown = 0;
  std::uint8_t adapterUsesPio = 0;
};

struct PortAddress {
  std::uint8_t port = 0;
  std::uint8_t pathId = 0;
  std::uint8_t targetId = 0;
  std::uint8_t lun = 0;
};

// Each writer fills out (outSize bytes) and *bytesReturned; on failure it
// returns the error number for the call, otherwise ERROR_SUCCESS.
std::uint32_t AnswerCapabilities(const PortCapabilities& c, void* out, std::uint32_t outSize,
                                 std::uint32_t* bytesReturned);
std::uint32_t AnswerScsiAddress(const PortAddress& a, void* out, std::uint32_t outSize,
                                std::uint32_t* bytesReturned);
// The whole buffer counts as returned, as the port driver reports it.
std::uint32_t AnswerInquiryData(const std::vector<BusInfoBus>& buses, void* out, std::uint32_t outSize,
                                std::uint32_t* bytesReturned);

// Bytes returned by a completed direct pass-through: through the sense bytes
// when there are any, else the header alone.
std::uint32_t PassThroughBytesReturned(const SCSI_PASS_THROUGH_DIRECT& done);

// The registry values that describe one port. By default the driver's
// enumeration key names its first instance only: a later port of the same
// driver finds it already set and adds nothing there. With everyInstance,
// each port's instance is added under the next number ("0", "1", ...), so
// that every port is described by its own device.
struct PortRegistryEntry {
  int port = 0;
  std::optional<std::string> deviceName;
  std::optional<std::string> driver;
  std::string instance;                     // the driver's device instance
  std::optional<std::string> description;   // that instance's "DeviceDesc"
  bool everyInstance = false;
};
void AddPortRegistry(RegistryMap& registry, const PortRegistryEntry& entry);

// Handles and registry keys handed out by a backend: numbers from 0x1000 in
// steps of 4, never null and never INVALID_HANDLE_VALUE, drawn from one
// issuer so that no handle and key share a number.
class HandleIssuer {
 public:
  std::uintptr_t Next() {
    const std::uintptr_t id = next_;
    next_ += 4;
    return id;
  }
  // The number Next will give.
  std::uintptr_t Peek() const { return next_; }

 private:
  std::uintptr_t next_ = 0x1000;
};

// Room a handle table has from the start: a run seldom holds more at once.
constexpr std::size_t kFewHandles = 8;

// The open handles (or keys) of one kind, each mapped to what it stands for.
// A run holds few at a time, so they are kept in the order they were opened
// and looked up in turn. Adding or erasing one moves the others: a pointer
// Find gave is good only until then.
template <typename T>
class HandleTable {
 public:
  HandleTable() { entries_.reserve(kFewHandles); }
  // A new handle from the issuer for the value.
  std::uintptr_t Add(HandleIssuer& issuer, T value) {
    const std::uintptr_t id = issuer.Next();
    Put(id, std::move(value));
    return id;
  }
  // The value under a handle issued elsewhere.
  void Put(std::uintptr_t id, T value) { entries_.emplace_back(id, std::move(value)); }
  T* Find(std::uintptr_t id) {
    for (auto& entry : entries_)
      if (entry.first == id) return &entry.second;
    return nullptr;
  }
  bool Erase(std::uintptr_t id) {
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry)
      if (entry->first == id) {
        entries_.erase(entry);
        return true;
      }
    return false;
  }
  std::size_t Size() const { return entries_.size(); }
  std::vector<std::pair<std::uintptr_t, T>>& Entries() { return entries_; }

 private:
  std::vector<std::pair<std::uintptr_t, T>> entries_;
};

}  // namespace quarnell
