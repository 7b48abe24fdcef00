// The registry keys that describe a SCSI port: its device-map key (values
// "DeviceName" and "Driver"), its driver's enumeration key (value "0", the
// driver's first device instance) and an instance's key (value "DeviceDesc").
#pragma once

#include <string>

namespace quarnell {

inline std::string DeviceMapPortKey(int port) {
  return "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port " + std::to_string(port);
}

inline std::string DriverEnumKey(const std::string& driver) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + driver + "\\Enum";
}

inline std::string DeviceInstanceKey(const std::string& instance) {
  return "SYSTEM\\CurrentControlSet\\Enum\\" + instance;
}

}  // namespace quarnell
