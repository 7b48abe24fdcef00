// The simulated machine that a lab file describes: ports with their buses
// and devices, the DOS device namespace, registry values and faults.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarnell::lab {

struct LabDevice {
  std::uint8_t pathId = 0;
  std::uint8_t targetId = 0;
  std::uint8_t lun = 0;
  bool claimed = false;
  std::vector<std::uint8_t> inquiry;  // the device's standard inquiry data
  std::string dosName;                // the class-driver device that owns it, or empty
};

struct LabBus {
  std::uint8_t initiatorId = 7;
  std::vector<LabDevice> devices;  // the bus's chain, in order
};

struct LabCapabilities {
  std::uint32_t maxTransferLength = 0x10000;
  std::uint32_t maximumPhysicalPages = 17;
  std::uint32_t supportedAsynchronousEvents = 0;
  std::uint32_t alignmentMask = 3;
  bool taggedQueuing = true;
  bool adapterScansDown = false;
  bool adapterUsesPio = false;
};

struct LabPort {
  int number = 0;
  std::optional<std::string> deviceName;   // registry "DeviceName"
  std::optional<std::string> driver;       // registry "Driver"
  std::optional<std::string> description;  // "DeviceDesc" of the driver's first instance
  std::optional<std::uint32_t> openError;         // opening the port fails with this
  std::optional<std::uint32_t> inquiryDataError;  // IOCTL_SCSI_GET_INQUIRY_DATA fails with this
  std::optional<std::vector<std::uint8_t>> inquiryDataBlock;  // raw answer replacing the layout
  std::optional<LabCapabilities> capabilities;     // absent: the request fails
  std::uint32_t capabilitiesError = 0;             // the error it fails with
  std::vector<LabBus> buses;
};

struct LabAddress {
  std::uint8_t port = 0;
  std::uint8_t pathId = 0;
  std::uint8_t targetId = 0;
  std::uint8_t lun = 0;
};

struct LabDosDevice {
  std::string name;
  std::optional<LabAddress> address;  // what IOCTL_SCSI_GET_ADDRESS answers; absent: it fails
  std::optional<std::uint32_t> openError;
  std::optional<std::uint32_t> addressError;
  std::optional<int> port;  // set for a port's own name "ScsiN:"
};

// Registry values by key path and value name; key paths compare without case.
using LabRegistry = std::map<std::string, std::map<std::string, std::string>>;

struct LabMachine {
  std::vector<LabPort> ports;  // ascending port number
  std::vector<LabDosDevice> dosDevices;  // the DOS device namespace, in listing order
  std::optional<std::uint32_t> dosListingError;
  LabRegistry registry;  // key paths stored in lower case
};

}  // namespace quarnell::lab
