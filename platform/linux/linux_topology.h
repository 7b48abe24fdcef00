// The host's SCSI topology as the port layer presents it: the kernel's SCSI
// hosts as ports (numbered densely in ascending host number, as the callers
// stop at the first missing port), their devices by channel, target and LUN,
// the class-driver devices as DOS names, and the registry values that
// describe each host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/registry_map.h"
#include "platform/linux/linux_sysfs.h"

namespace quarnell::linux_host {

struct LinuxDevice {
  int host = 0, channel = 0, target = 0, lun = 0;
  std::vector<std::uint8_t> inquiry;
  bool claimed = false;       // a class driver (sd, st, ...) is bound
  std::string driver;         // its name, or empty
  std::string sgNode;         // "sg3": the SCSI generic node, or empty
  std::string blockNode;      // "sda" for a disk, "sr0" for a CD-ROM, or empty
  std::string tapeNode;       // "st0" for a tape, or empty
  // The block queue's limits, where the block node exposes them.
  std::optional<std::uint64_t> queueMaxKb, queueAlignment;
};

struct LinuxHost {
  int hostNumber = 0;
  std::string procName;
  bool fibreChannel = false;
  std::string description;      // of the host's parent device
  std::string parentInstance;   // that device's instance name
  std::uint32_t maxTransferLength = 0;
  std::uint32_t maxPhysicalPages = 0;
  std::uint32_t alignmentMask = 0;
  std::vector<LinuxDevice> devices;  // by channel, target, LUN
};

struct LinuxDosName {
  std::string name;      // "Scsi0:", "PhysicalDrive0", "CdRom0", "TAPE0"
  int port = 0;          // the dense port number
  int channel = 0, target = 0, lun = 0;
  std::string node;      // "dev/sda", "dev/sr0", "dev/nst0"; empty for a port's own name
  bool isPort = false;
};

struct LinuxTopology {
  std::vector<LinuxHost> hosts;  // index = port number
  std::vector<LinuxDosName> dosNames;
  RegistryMap registry;
};

// Reads the topology from sysfs. A block queue's limits, where a disk
// exposes them, bound the adapter's maximum transfer (the smallest over its
// disks); otherwise the host's max_sectors does. The alignment mask is the
// queue's dma_alignment where it is exposed, else 511, the block layer's
// default, which SG_IO then needs no bounce buffer for.
LinuxTopology ScanTopology(SysfsReader sysfs);

constexpr std::uint32_t kDefaultAlignmentMask = 511;
constexpr std::uint32_t kFallbackMaxTransfer = 65536;

}  // namespace quarnell::linux_host
