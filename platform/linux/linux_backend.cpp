#include "platform/linux/linux_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "passthrough/byte_order.h"
#include "passthrough/device_failure.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "platform/common/bus_info_layout.h"
#include "platform/common/dos_names.h"
#include "platform/common/pass_through_checks.h"

namespace quarnell::linux_host {
namespace {

constexpr int kNodeFlags = O_RDWR | O_NONBLOCK | O_CLOEXEC;

// The node a device's commands go through: its generic node, else its block
// device's; empty when it has neither.
std::string CommandNode(const LinuxDevice& device) {
  return !device.sgNode.empty()      ? "dev/" + device.sgNode
         : !device.blockNode.empty() ? "dev/" + device.blockNode
                                     : "";
}

}  // namespace

OpenFunction RealOpen() {
  return [](const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags);
    return fd >= 0 ? fd : -errno;
  };
}

AccessFunction RealAccess() {
  return [](const std::string& path) {
    return faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0 : -errno;
  };
}

LinuxBackend::LinuxBackend(std::string root, SgIoFunction sgIo, OpenFunction open, AccessFunction access)
    : root_(std::move(root)),
      sgIo_(std::move(sgIo)),
      open_(std::move(open)),
      access_(std::move(access)),
      topology_(ScanTopology(SysfsReader(root_))) {}

LinuxBackend::~LinuxBackend() {
  for (auto& [id, h] : openNodes_.Entries()) {
    if (h.fd >= 0) ::close(h.fd);
    for (auto& [node, fd] : h.nodes) ::close(fd);
  }
}

std::size_t LinuxBackend::NameCount() const { return topology_.dosNames.size(); }

DriverName LinuxBackend::Name(std::size_t index) const {
  const LinuxDosName& dos = topology_.dosNames[index];
  DriverName name{dos.name, std::nullopt, std::nullopt};
  if (dos.isPort) {
    name.port = dos.port;
  } else if (dos.port <= 255 && dos.channel <= 255 && dos.target <= 255 && dos.lun <= 255) {
    // An address whose numbers do not fit its bytes would name another device.
    name.address = PortAddress{static_cast<std::uint8_t>(dos.port), static_cast<std::uint8_t>(dos.channel),
                               static_cast<std::uint8_t>(dos.target), static_cast<std::uint8_t>(dos.lun)};
  }
  return name;
}

std::uint32_t LinuxBackend::OpenName(std::size_t index, std::uintptr_t handle) {
  const LinuxDosName& dos = topology_.dosNames[index];
  OpenNode h;
  h.isPort = dos.isPort;
  h.port = static_cast<std::size_t>(dos.port);
  // A class-driver device's node is opened when the first command goes
  // through it: a name opened only to be listed, or to be asked its address,
  // leaves the device alone (a disk opened for writing and closed again is
  // probed anew by udev). Whether it could be opened is known at once.
  if (!dos.isPort) {
    if (const int refused = access_(root_ + "/" + dos.node); refused < 0) return ErrorFromErrno(-refused);
    h.node = dos.node;
    h.address = Name(index).address;
  }
  lastNode_ = nullptr;  // the entries may move
  openNodes_.Put(handle, std::move(h));
  return ERROR_SUCCESS;
}

void LinuxBackend::CloseName(std::uintptr_t handle) {
  OpenNode* found = openNodes_.Find(handle);
  if (found == nullptr) return;
  lastNode_ = nullptr;  // the entries after it move
  if (found->fd >= 0) ::close(found->fd);
  for (auto& [node, fd] : found->nodes) ::close(fd);
  openNodes_.Erase(handle);
}

std::uint32_t LinuxBackend::AddressRequest(std::size_t index, PortAddress* address) {
  const std::optional<PortAddress> own = Name(index).address;
  if (!own) return ERROR_NOT_SUPPORTED;
  *address = *own;
  return ERROR_SUCCESS;
}

int LinuxBackend::NodeFor(OpenNode& h, const LinuxDevice& device, std::uint32_t* error) {
  const std::string node = CommandNode(device);
  if (node.empty()) {
    NoteTransportDetail("the device has no node to send commands through (is the sg module loaded?)");
    *error = ERROR_NOT_SUPPORTED;
    return -1;
  }
  for (const auto& [name, fd] : h.nodes)
    if (name == node) return fd;
  const int fd = open_(root_ + "/" + node, kNodeFlags);
  if (fd < 0) {
    NoteTransportDetail("cannot open /" + node + ": " + std::strerror(-fd));
    *error = ErrorFromErrno(-fd);
    return -1;
  }
  h.nodes.emplace_back(node, fd);
  return fd;
}

// A class-driver device's node, opened when its first command comes. When
// the node will not open (a tape another program holds: EBUSY; a disk taken
// offline: ENXIO), the device's commands go where its port's handle would
// send them, through its generic node, as they would had the device never
// been handed this name; the node is not tried again. The descriptor, or -1
// with *error set when neither opens.
int LinuxBackend::ClassNodeFor(OpenNode& h, std::uint32_t* error) {
  const int opened = open_(root_ + "/" + h.node, kNodeFlags);
  if (opened >= 0) return opened;
  const std::string refused = "cannot open /" + h.node + ": " + std::strerror(-opened);
  const LinuxDevice* device = h.address ? DeviceAt(h, *h.address) : nullptr;
  const std::string fallback = device != nullptr ? CommandNode(*device) : "";
  if (fallback.empty() || fallback == h.node) {
    NoteTransportDetail(refused);
    *error = ErrorFromErrno(-opened);
    return -1;
  }
  const int viaGeneric = open_(root_ + "/" + fallback, kNodeFlags);
  if (viaGeneric < 0) {
    NoteTransportDetail(refused + "; cannot open /" + fallback + ": " + std::strerror(-viaGeneric));
    *error = ErrorFromErrno(-viaGeneric);
    return -1;
  }
  h.node = fallback;
  return viaGeneric;
}

PortLimits LinuxBackend::Limits(int port) {
  const LinuxHost& host = topology_.hosts[static_cast<std::size_t>(port)];
  return PortLimits{host.maxTransferLength, host.alignmentMask};
}

LinuxBackend::OpenNode& LinuxBackend::Opened(std::uintptr_t handle) {
  if (lastNode_ == nullptr || lastHandle_ != handle) {
    lastNode_ = openNodes_.Find(handle);
    if (lastNode_ == nullptr) throw std::out_of_range("no node is open under this handle");
    lastHandle_ = handle;
  }
  return *lastNode_;
}

const LinuxDevice* LinuxBackend::DeviceAt(const OpenNode& h, const PortAddress& at) const {
  const LinuxHost& host = topology_.hosts[h.port];
  const auto device = std::find_if(host.devices.begin(), host.devices.end(), [&](const LinuxDevice& d) {
    return d.channel == at.pathId && d.target == at.targetId && d.lun == at.lun;
  });
  return device != host.devices.end() ? &*device : nullptr;
}

std::uint32_t LinuxBackend::ExecuteCdb(std::uintptr_t handle, const PortAddress& at, void* block,
                                       std::uint32_t blockSize) {
  OpenNode& h = Opened(handle);
  if (!h.isPort && h.fd < 0) {
    std::uint32_t error = 0;
    h.fd = ClassNodeFor(h, &error);
    if (h.fd < 0) return error;
  }
  int fd = h.fd;
  if (h.isPort && h.lastFd >= 0 && h.lastChannel == at.pathId && h.lastTarget == at.targetId &&
      h.lastLun == at.lun) {
    fd = h.lastFd;
  } else if (h.isPort) {
    const LinuxDevice* device = DeviceAt(h, at);
    if (device == nullptr) return ERROR_DEV_NOT_EXIST;
    std::uint32_t error = 0;
    fd = NodeFor(h, *device, &error);
    if (fd < 0) return error;
    h.lastChannel = at.pathId;
    h.lastTarget = at.targetId;
    h.lastLun = at.lun;
    h.lastFd = fd;
  }
  std::uint32_t error = 0;
  return SgIoPassThrough(fd, sgIo_, block, blockSize, &error) ? ERROR_SUCCESS : error;
}

// The prepared command opens the node anew: its own descriptor stays valid
// whatever becomes of the handle's. Any doubt leaves it to ExecuteCdb, which
// says what is wrong.
std::unique_ptr<RepeatedPassThrough> LinuxBackend::PrepareCdb(std::uintptr_t handle, const PortAddress& at,
                                                              const void* block, std::uint32_t blockSize) {
  const OpenNode& h = Opened(handle);
  std::string node = h.node;
  if (h.isPort) {
    const LinuxDevice* device = DeviceAt(h, at);
    if (device == nullptr) return nullptr;
    node = CommandNode(*device);
  }
  if (node.empty()) return nullptr;
  const int fd = open_(root_ + "/" + node, kNodeFlags);
  if (fd < 0) return nullptr;
  return RepeatedSgIo::Prepare(fd, sgIo_, block, blockSize);
}

// Devices the port layer cannot address (channel, target or LUN past one
// byte) are left out rather than shown under a wrong address.
std::uint32_t LinuxBackend::InquiryData(int port, void* out, std::uint32_t outSize, std::uint32_t* bytesReturned) {
  const LinuxHost& host = topology_.hosts[static_cast<std::size_t>(port)];
  std::vector<BusInfoBus> buses;
  for (const LinuxDevice& d : host.devices) {
    if (d.channel > 254 || d.target > 255 || d.lun > 255) continue;
    if (buses.size() <= static_cast<std::size_t>(d.channel)) buses.resize(static_cast<std::size_t>(d.channel) + 1);
    buses[static_cast<std::size_t>(d.channel)].devices.push_back(
        {static_cast<std::uint8_t>(d.channel), static_cast<std::uint8_t>(d.target), static_cast<std::uint8_t>(d.lun),
         d.claimed, d.inquiry});
  }
  return AnswerInquiryData(buses, out, outSize, bytesReturned);
}

std::uint32_t LinuxBackend::Capabilities(int port, PortCapabilities* capabilities) {
  const LinuxHost& host = topology_.hosts[static_cast<std::size_t>(port)];
  capabilities->maxTransferLength = host.maxTransferLength;
  capabilities->maximumPhysicalPages = host.maxPhysicalPages;
  capabilities->alignmentMask = host.alignmentMask;
  capabilities->taggedQueuing = 1;
  return ERROR_SUCCESS;
}

std::uint32_t LinuxBackend::Rescan(int port) {
  const LinuxHost& host = topology_.hosts[static_cast<std::size_t>(port)];
  std::ofstream scan(root_ + "/sys/class/scsi_host/host" + std::to_string(host.hostNumber) + "/scan");
  scan << "- - -\n";
  scan.close();
  return scan ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

std::string LinuxBackend::AccessProblem() {
  std::lock_guard guard(Lock());
  // The nodes of one kind (generic, or a class driver's) share their rights:
  // once one of a kind may be opened, the others of that kind are not tried.
  // The rights are asked of the system; no node is opened.
  bool genericOpens = false, blockOpens = false;
  for (const LinuxHost& host : topology_.hosts)
    for (const LinuxDevice& d : host.devices) {
      const bool generic = !d.sgNode.empty();
      const std::string node = generic ? "dev/" + d.sgNode : !d.blockNode.empty() ? "dev/" + d.blockNode : "";
      if (node.empty() || (generic ? genericOpens : blockOpens)) continue;
      const int refused = access_(root_ + "/" + node);
      if (refused == 0) {
        (generic ? genericOpens : blockOpens) = true;
        continue;
      }
      if (-refused == EACCES || -refused == EPERM)
        return "Cannot open /" + node + ": permission denied. Quarnell needs read and write access to the SCSI "
               "generic devices (/dev/sg*): run it as root, or as a user allowed to use them.";
    }
  return "";
}

}  // namespace quarnell::linux_host
