#include "platform/linux/linux_topology.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/common/port_answers.h"

namespace quarnell::linux_host {
namespace {

constexpr const char* kHosts = "sys/class/scsi_host";
constexpr const char* kDevices = "sys/bus/scsi/devices";
// The standard inquiry data the port interface's records carry: through the
// product revision level. The kernel's attribute holds all the device sent
// (up to 255 bytes); what lies past these 36 is vendor-specific and would
// run on into the texts made from the record.
constexpr std::size_t kInquiryRecordLength = 36;

// The decimal number in text at `at`, with `at` moved past its digits; -1
// when no digit is there or the number is past any address's.
int Number(const char* text, std::size_t& at) {
  const std::size_t start = at;
  int n = 0;
  for (; text[at] >= '0' && text[at] <= '9'; ++at) {
    if (n > 100000000) return -1;
    n = n * 10 + (text[at] - '0');
  }
  return at == start ? -1 : n;
}

// "host12" -> 12; -1 for anything else.
int HostNumber(const char* name) {
  if (std::strncmp(name, "host", 4) != 0) return -1;
  std::size_t at = 4;
  const int n = Number(name, at);
  return name[at] == '\0' ? n : -1;
}

// "H:C:T:L" with four decimal numbers, as the kernel names a device; false
// for hostN, targetH:C:T and the rest.
bool ParseAddress(const char* name, LinuxDevice& d) {
  int* const parts[] = {&d.host, &d.channel, &d.target, &d.lun};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0 && name[at++] != ':') return false;
    if ((*parts[i] = Number(name, at)) < 0) return false;
  }
  return name[at] == '\0';
}

// The text of the attribute `name` under the reader's path, or "".
std::string Attribute(SysfsReader& sysfs, const char* name) {
  std::string text;
  const std::size_t back = sysfs.Into(name);
  sysfs.ReadText(text);
  sysfs.Back(back);
  return text;
}

std::optional<std::uint64_t> NumberAttribute(SysfsReader& sysfs, const char* name) {
  std::uint64_t value = 0;
  const std::size_t back = sysfs.Into(name);
  const bool read = sysfs.ReadNumber(value);
  sysfs.Back(back);
  return read ? std::optional<std::uint64_t>(value) : std::nullopt;
}

// 36 bytes of standard inquiry data: the kernel's binary attribute, else,
// for kernels that do not expose it, made from the device's text attributes.
void ReadInquiry(SysfsReader& sysfs, LinuxDevice& d) {
  std::uint8_t data[kInquiryRecordLength];
  std::size_t back = sysfs.Into("inquiry");
  const long n = sysfs.ReadBytes(data, sizeof data);
  sysfs.Back(back);
  if (n > 0) {
    d.inquiry.assign(data, data + n);
    return;
  }
  std::memset(data, ' ', sizeof data);
  data[0] = static_cast<std::uint8_t>(NumberAttribute(sysfs, "type").value_or(0x1F) & 0x1F);
  data[1] = data[2] = data[5] = data[6] = data[7] = 0;
  data[3] = 2;
  data[4] = 31;
  const struct {
    const char* name;
    std::size_t at, width;
  } texts[] = {{"vendor", 8, 8}, {"model", 16, 16}, {"rev", 32, 4}};
  for (const auto& t : texts) {
    const std::string text = Attribute(sysfs, t.name);
    std::memcpy(data + t.at, text.data(), std::min(t.width, text.size()));
  }
  d.inquiry.assign(data, data + sizeof data);
}

// The device at the reader's path (sys/bus/scsi/devices/H:C:T:L).
void ReadDevice(SysfsReader& sysfs, LinuxDevice& d) {
  ReadInquiry(sysfs, d);
  std::size_t back = sysfs.Into("driver");
  d.claimed = sysfs.LinkName(d.driver);
  sysfs.Back(back);
  sysfs.Into("scsi_generic");
  d.sgNode = sysfs.FirstEntry("sg");
  sysfs.Back(back);
  // A disk's node, else a CD-ROM's, from one reading of the directory.
  sysfs.Into("block");
  d.blockNode = sysfs.FirstEntry("sd", "sr");
  if (!d.blockNode.empty()) {
    sysfs.Into(d.blockNode);
    sysfs.Into("queue");
    d.queueMaxKb = NumberAttribute(sysfs, "max_hw_sectors_kb");
    d.queueAlignment = NumberAttribute(sysfs, "dma_alignment");
  }
  sysfs.Back(back);
  // Only the tape driver makes the scsi_tape directory; st0 (and st0a,
  // st0l, ...): the plain node names the drive.
  if (d.driver == "st") {
    sysfs.Into("scsi_tape");
    d.tapeNode = sysfs.FirstEntry("st", nullptr, true);
    sysfs.Back(back);
  }
}

// The PCI identity of the host's parent, walking up from the host's device.
std::string DescribeParent(SysfsReader& sysfs, const std::string& hostName, std::string& instance) {
  // The host's class entry is a link to its place under the host's device
  // (sys/class/scsi_host/host0 -> ../../devices/.../host0/scsi_host/host0),
  // and its device link leads back up to that device.
  sysfs.Go(kHosts);
  sysfs.Into(hostName);
  const bool found = sysfs.FollowLink();
  sysfs.Into("device");
  std::string parentName;
  if (found && sysfs.FollowLink()) {
    for (int depth = 0; depth < 8; ++depth) {
      const std::string& at = sysfs.Where();
      const std::size_t slash = at.rfind('/');
      if (slash == std::string::npos || slash < sysfs.RootLength()) break;
      sysfs.Back(slash);
      const std::string name = at.substr(at.rfind('/') + 1);
      if (parentName.empty()) parentName = name;
      // Most levels are no PCI device: their device file is only looked for
      // where a vendor file is.
      std::string vendor, device;
      std::size_t back = sysfs.Into("vendor");
      const bool pci = sysfs.ReadText(vendor);
      sysfs.Back(back);
      if (!pci) continue;
      sysfs.Into("device");
      const bool hasDevice = sysfs.ReadText(device);
      sysfs.Back(back);
      sysfs.Into("class");
      if (hasDevice && sysfs.Exists()) {
        instance = "PCI\\" + name;
        auto hex = [](const std::string& v) { return v.rfind("0x", 0) == 0 ? v.substr(2) : v; };
        return "PCI " + hex(vendor) + ":" + hex(device) + " at " + name;
      }
      sysfs.Back(back);
    }
  }
  instance = "SCSI\\" + (parentName.empty() ? hostName : parentName);
  return parentName.empty() ? hostName : parentName;
}

// The host's transfer limits: a block queue's where a disk exposes them (the
// smallest over its disks), else the host's own.
void SetLimits(SysfsReader& sysfs, LinuxHost& host) {
  std::optional<std::uint64_t> blockLimit;
  std::optional<std::uint64_t> dmaAlignment;
  for (const LinuxDevice& d : host.devices) {
    if (d.blockNode.empty()) continue;
    if (d.queueMaxKb) blockLimit = std::min(blockLimit.value_or(*d.queueMaxKb), *d.queueMaxKb);
    if (d.queueAlignment) dmaAlignment = std::max(dmaAlignment.value_or(*d.queueAlignment), *d.queueAlignment);
  }
  std::uint64_t limit = kFallbackMaxTransfer;
  if (blockLimit) limit = *blockLimit * 1024;
  else if (const auto sectors = NumberAttribute(sysfs, "max_sectors")) limit = *sectors * 512;
  host.maxTransferLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, 0xFFFFFFFFu));
  host.maxPhysicalPages = static_cast<std::uint32_t>(NumberAttribute(sysfs, "sg_tablesize").value_or(0));
  std::uint64_t mask = dmaAlignment.value_or(kDefaultAlignmentMask);
  if ((mask & (mask + 1)) != 0 || mask > 4095) mask = kDefaultAlignmentMask;  // not 2^k - 1: use the default
  host.alignmentMask = static_cast<std::uint32_t>(mask);
}

}  // namespace

LinuxTopology ScanTopology(SysfsReader sysfs) {
  LinuxTopology topology;
  std::vector<int> hostNumbers;
  sysfs.Go(kHosts);
  sysfs.ForEachEntry([&](const char* name) {
    if (const int n = HostNumber(name); n >= 0) hostNumbers.push_back(n);
  });
  std::sort(hostNumbers.begin(), hostNumbers.end());

  // Every device, in the order of their addresses.
  std::vector<LinuxDevice> devices;
  sysfs.Go(kDevices);
  sysfs.ForEachEntry([&](const char* name) {
    LinuxDevice d;
    if (!ParseAddress(name, d)) return;
    const std::size_t back = sysfs.Into(name);
    ReadDevice(sysfs, d);
    sysfs.Back(back);
    devices.push_back(std::move(d));
  });
  std::vector<LinuxDevice*> byAddress;
  byAddress.reserve(devices.size());
  for (LinuxDevice& d : devices) byAddress.push_back(&d);
  std::sort(byAddress.begin(), byAddress.end(), [](const LinuxDevice* a, const LinuxDevice* b) {
    return std::tie(a->host, a->channel, a->target, a->lun) < std::tie(b->host, b->channel, b->target, b->lun);
  });

  std::size_t next = 0;
  for (const int number : hostNumbers) {
    LinuxHost& host = topology.hosts.emplace_back();
    host.hostNumber = number;
    const std::string name = "host" + std::to_string(number);
    while (next < byAddress.size() && byAddress[next]->host < number) ++next;
    for (; next < byAddress.size() && byAddress[next]->host == number; ++next)
      host.devices.push_back(std::move(*byAddress[next]));
    sysfs.Go("sys/class/fc_host");
    sysfs.Into(name);
    host.fibreChannel = sysfs.Exists();
    const std::string parent = DescribeParent(sysfs, name, host.parentInstance);
    host.description = std::string(host.fibreChannel ? "Fibre Channel adapter, " : "SCSI adapter, ") + parent;
    sysfs.Go(kHosts);
    sysfs.Into(name);
    host.procName = Attribute(sysfs, "proc_name");
    SetLimits(sysfs, host);
  }

  // DOS names: each port's own, then disks, CD-ROMs and tapes in port order.
  const int ports = static_cast<int>(topology.hosts.size());
  for (int port = 0; port < ports; ++port) {
    LinuxDosName& own = topology.dosNames.emplace_back();
    own.name = "Scsi" + std::to_string(port) + ":";
    own.port = port;
    own.isPort = true;
  }
  int disks = 0, cdroms = 0, tapes = 0;
  for (int port = 0; port < ports; ++port) {
    for (const LinuxDevice& d : topology.hosts[static_cast<std::size_t>(port)].devices) {
      const char* kind = nullptr;
      int* count = nullptr;
      std::string node = d.blockNode;
      if (d.driver == "sd" && !d.blockNode.empty()) {
        kind = "PhysicalDrive";
        count = &disks;
      } else if (d.driver == "sr" && d.blockNode.rfind("sr", 0) == 0) {
        kind = "CdRom";
        count = &cdroms;
      } else if (d.driver == "st" && !d.tapeNode.empty()) {
        kind = "TAPE";
        count = &tapes;
        node = "n" + d.tapeNode;  // the non-rewinding node: opening and closing never moves the tape
      } else {
        continue;
      }
      topology.dosNames.push_back({kind + std::to_string((*count)++), port, d.channel, d.target, d.lun,
                                   "dev/" + node, false});
    }
  }

  // The registry values that describe each port.
  for (int port = 0; port < ports; ++port) {
    const LinuxHost& host = topology.hosts[static_cast<std::size_t>(port)];
    PortRegistryEntry entry;
    entry.port = port;
    entry.deviceName = "host" + std::to_string(host.hostNumber);
    if (!host.procName.empty()) {
      entry.driver = host.procName;
      entry.instance = host.parentInstance;
      entry.description = host.description;
      entry.everyInstance = true;  // each host is described by its own parent device
    }
    AddPortRegistry(topology.registry, entry);
  }
  return topology;
}

}  // namespace quarnell::linux_host
