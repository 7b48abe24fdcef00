#include "platform/linux/linux_topology.h"

#include <algorithm>
#include <map>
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

// "host12" -> 12; -1 for anything else.
int HostNumber(const std::string& name) {
  if (name.rfind("host", 0) != 0 || name.size() == 4) return -1;
  int n = 0;
  for (std::size_t i = 4; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || n > 1000000) return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// "H:C:T:L" with four decimal numbers, as the kernel names a device; false
// for hostN, targetH:C:T and the rest.
bool ParseAddress(const std::string& name, LinuxDevice& d) {
  int* const parts[] = {&d.host, &d.channel, &d.target, &d.lun};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0 && (at >= name.size() || name[at++] != ':')) return false;
    const std::size_t start = at;
    int n = 0;
    for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
      if (n > 100000000) return false;
      n = n * 10 + (name[at] - '0');
    }
    if (at == start) return false;
    *parts[i] = n;
  }
  return at == name.size();
}

// 36 bytes of standard inquiry data from the device's text attributes, for
// kernels that do not expose the binary one.
std::vector<std::uint8_t> InquiryFromAttributes(const SysfsReader& sysfs, const std::string& dir) {
  std::vector<std::uint8_t> data(36, ' ');
  data[0] = static_cast<std::uint8_t>(sysfs.ReadNumber(dir + "/type").value_or(0x1F) & 0x1F);
  data[1] = data[2] = data[5] = data[6] = data[7] = 0;
  data[3] = 2;
  data[4] = 31;
  auto put = [&](const char* attribute, std::size_t at, std::size_t width) {
    const std::string text = sysfs.ReadText(dir + "/" + attribute).value_or("");
    std::copy_n(text.begin(), std::min(width, text.size()), data.begin() + static_cast<long>(at));
  };
  put("vendor", 8, 8);
  put("model", 16, 16);
  put("rev", 32, 4);
  return data;
}

std::string FirstEntry(const SysfsReader& sysfs, const std::string& dir, const std::string& prefix) {
  for (const std::string& name : sysfs.List(dir))
    if (name.rfind(prefix, 0) == 0) return name;
  return "";
}

LinuxDevice ReadDevice(const SysfsReader& sysfs, const std::string& name, LinuxDevice d) {
  const std::string dir = std::string(kDevices) + "/" + name;
  auto inquiry = sysfs.ReadBytes(dir + "/inquiry", kInquiryRecordLength);
  d.inquiry = inquiry && !inquiry->empty() ? *inquiry : InquiryFromAttributes(sysfs, dir);
  if (const auto driver = sysfs.LinkName(dir + "/driver")) {
    d.claimed = true;
    d.driver = *driver;
  }
  d.sgNode = FirstEntry(sysfs, dir + "/scsi_generic", "sg");
  // A disk's node, else a CD-ROM's, from one reading of the directory.
  const std::vector<std::string> block = sysfs.List(dir + "/block");
  for (const char* prefix : {"sd", "sr"})
    for (const std::string& name : block)
      if (d.blockNode.empty() && name.rfind(prefix, 0) == 0) d.blockNode = name;
  // Only the tape driver makes the scsi_tape directory.
  if (d.driver == "st")
    for (const std::string& entry : sysfs.List(dir + "/scsi_tape")) {
      // st0 (and st0a, st0l, ...): the plain node names the drive.
      if (entry.rfind("st", 0) == 0 && entry.find_first_not_of("0123456789", 2) == std::string::npos)
        d.tapeNode = entry;
    }
  return d;
}

// The PCI identity of the host's parent, walking up from the host's device.
std::string DescribeParent(const SysfsReader& sysfs, const std::string& hostName, std::string& instance) {
  std::optional<std::string> at = sysfs.Resolve(std::string(kHosts) + "/" + hostName + "/device");
  std::string parentName;
  if (at) {
    std::string dir = *at;
    for (int depth = 0; depth < 8; ++depth) {
      const std::size_t slash = dir.rfind('/');
      if (slash == std::string::npos) break;
      dir = dir.substr(0, slash);
      const std::string name = dir.substr(dir.rfind('/') + 1);
      if (parentName.empty()) parentName = name;
      // Most levels are no PCI device: their device file is only looked for
      // where a vendor file is.
      const auto vendor = sysfs.ReadText(dir + "/vendor");
      if (!vendor) continue;
      const auto device = sysfs.ReadText(dir + "/device");
      if (device && sysfs.Exists(dir + "/class")) {
        instance = "PCI\\" + name;
        auto hex = [](std::string v) { return v.rfind("0x", 0) == 0 ? v.substr(2) : v; };
        return "PCI " + hex(*vendor) + ":" + hex(*device) + " at " + name;
      }
    }
  }
  instance = "SCSI\\" + (parentName.empty() ? hostName : parentName);
  return parentName.empty() ? hostName : parentName;
}

void ReadLimits(const SysfsReader& sysfs, const std::string& hostName, LinuxHost& host) {
  std::optional<std::uint64_t> blockLimit;
  std::optional<std::uint64_t> dmaAlignment;
  for (const LinuxDevice& d : host.devices) {
    if (d.blockNode.empty()) continue;
    // Built as a string: a fixed buffer could cut a long path short.
    const std::string dir = std::string(kDevices) + "/" + std::to_string(d.host) + ":" + std::to_string(d.channel) +
                            ":" + std::to_string(d.target) + ":" + std::to_string(d.lun) + "/block/" + d.blockNode +
                            "/queue";
    if (const auto kb = sysfs.ReadNumber(dir + "/max_hw_sectors_kb"))
      blockLimit = std::min(blockLimit.value_or(*kb), *kb);
    if (const auto mask = sysfs.ReadNumber(dir + "/dma_alignment"))
      dmaAlignment = std::max(dmaAlignment.value_or(*mask), *mask);
  }
  const std::string hostDir = std::string(kHosts) + "/" + hostName;
  std::uint64_t limit = kFallbackMaxTransfer;
  if (blockLimit) limit = *blockLimit * 1024;
  else if (const auto sectors = sysfs.ReadNumber(hostDir + "/max_sectors")) limit = *sectors * 512;
  host.maxTransferLength = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, 0xFFFFFFFFu));
  host.maxPhysicalPages = static_cast<std::uint32_t>(sysfs.ReadNumber(hostDir + "/sg_tablesize").value_or(0));
  std::uint64_t mask = dmaAlignment.value_or(kDefaultAlignmentMask);
  if ((mask & (mask + 1)) != 0 || mask > 4095) mask = kDefaultAlignmentMask;  // not 2^k - 1: use the default
  host.alignmentMask = static_cast<std::uint32_t>(mask);
}

}  // namespace

LinuxTopology ScanTopology(const SysfsReader& sysfs) {
  LinuxTopology topology;
  std::vector<std::pair<int, std::string>> hostNames;
  for (const std::string& name : sysfs.List(kHosts))
    if (const int n = HostNumber(name); n >= 0) hostNames.emplace_back(n, name);
  std::sort(hostNames.begin(), hostNames.end());

  std::map<int, std::vector<LinuxDevice>> devicesByHost;
  for (const std::string& name : sysfs.List(kDevices)) {
    LinuxDevice d;
    if (ParseAddress(name, d)) devicesByHost[d.host].push_back(ReadDevice(sysfs, name, d));
  }

  for (const auto& [number, name] : hostNames) {
    LinuxHost host;
    host.hostNumber = number;
    host.procName = sysfs.ReadText(std::string(kHosts) + "/" + name + "/proc_name").value_or("");
    host.fibreChannel = sysfs.Exists("sys/class/fc_host/" + name);
    const std::string parent = DescribeParent(sysfs, name, host.parentInstance);
    host.description = std::string(host.fibreChannel ? "Fibre Channel adapter, " : "SCSI adapter, ") + parent;
    host.devices = std::move(devicesByHost[number]);
    std::sort(host.devices.begin(), host.devices.end(), [](const LinuxDevice& a, const LinuxDevice& b) {
      return std::tie(a.channel, a.target, a.lun) < std::tie(b.channel, b.target, b.lun);
    });
    ReadLimits(sysfs, name, host);
    topology.hosts.push_back(std::move(host));
  }

  // DOS names: each port's own, then disks, CD-ROMs and tapes in port order.
  int disks = 0, cdroms = 0, tapes = 0;
  for (std::size_t port = 0; port < topology.hosts.size(); ++port) {
    LinuxDosName own;
    own.name = "Scsi" + std::to_string(port) + ":";
    own.port = static_cast<int>(port);
    own.isPort = true;
    topology.dosNames.push_back(own);
  }
  for (std::size_t port = 0; port < topology.hosts.size(); ++port) {
    for (const LinuxDevice& d : topology.hosts[port].devices) {
      LinuxDosName entry{"", static_cast<int>(port), d.channel, d.target, d.lun, "", false};
      if (d.driver == "sd" && !d.blockNode.empty()) {
        entry.name = "PhysicalDrive" + std::to_string(disks++);
        entry.node = "dev/" + d.blockNode;
      } else if (d.driver == "sr" && d.blockNode.rfind("sr", 0) == 0) {
        entry.name = "CdRom" + std::to_string(cdroms++);
        entry.node = "dev/" + d.blockNode;
      } else if (d.driver == "st" && !d.tapeNode.empty()) {
        entry.name = "TAPE" + std::to_string(tapes++);
        entry.node = "dev/n" + d.tapeNode;  // the non-rewinding node: opening and closing never moves the tape
      } else {
        continue;
      }
      topology.dosNames.push_back(entry);
    }
  }

  // The registry values that describe each port.
  for (std::size_t port = 0; port < topology.hosts.size(); ++port) {
    const LinuxHost& host = topology.hosts[port];
    PortRegistryEntry entry;
    entry.port = static_cast<int>(port);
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
