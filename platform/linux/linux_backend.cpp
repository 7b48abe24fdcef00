#include "platform/linux/linux_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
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

std::uintptr_t Id(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

OpenFunction RealOpen() {
  return [](const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags);
    return fd >= 0 ? fd : -errno;
  };
}

LinuxBackend::LinuxBackend(std::string root, SgIoFunction sgIo, OpenFunction open)
    : root_(std::move(root)), sgIo_(std::move(sgIo)), open_(std::move(open)) {
  topology_ = ScanTopology(SysfsReader(root_));
}

LinuxBackend::~LinuxBackend() {
  for (auto& [id, h] : handles_.Entries()) {
    if (h.fd >= 0) ::close(h.fd);
    for (auto& [node, fd] : h.nodes) ::close(fd);
  }
}

bool LinuxBackend::Fail(std::uint32_t error) {
  SetLastError(error);
  return false;
}

HANDLE LinuxBackend::Open(const char* path, std::uint32_t, std::uint32_t, std::uint32_t) {
  std::lock_guard guard(lock_);
  const std::optional<std::string> name = DosNameFromPath(path);
  if (!name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  for (std::size_t i = 0; i < topology_.dosNames.size(); ++i) {
    const LinuxDosName& dos = topology_.dosNames[i];
    if (LowerCase(dos.name) != *name) continue;
    OpenHandle h;
    h.dos = i;
    if (!dos.isPort) {
      const int fd = open_(root_ + "/" + dos.node, kNodeFlags);
      if (fd < 0) {
        SetLastError(ErrorFromErrno(-fd));
        return INVALID_HANDLE_VALUE;
      }
      h.fd = fd;
    }
    const std::uintptr_t id = handles_.Add(issuer_, std::move(h));
    return reinterpret_cast<HANDLE>(id);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

bool LinuxBackend::Close(HANDLE handle) {
  std::lock_guard guard(lock_);
  OpenHandle* found = handles_.Find(Id(handle));
  if (found == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (found->fd >= 0) ::close(found->fd);
  for (auto& [node, fd] : found->nodes) ::close(fd);
  handles_.Erase(Id(handle));
  return true;
}

int LinuxBackend::NodeFor(OpenHandle& h, const LinuxDevice& device, std::uint32_t* error) {
  const std::string node = !device.sgNode.empty() ? "dev/" + device.sgNode
                           : !device.blockNode.empty() ? "dev/" + device.blockNode
                                                        : "";
  if (node.empty()) {
    NoteTransportDetail("the device has no node to send commands through (is the sg module loaded?)");
    *error = ERROR_NOT_SUPPORTED;
    return -1;
  }
  if (const auto open = h.nodes.find(node); open != h.nodes.end()) return open->second;
  const int fd = open_(root_ + "/" + node, kNodeFlags);
  if (fd < 0) {
    NoteTransportDetail("cannot open /" + node + ": " + std::strerror(-fd));
    *error = ErrorFromErrno(-fd);
    return -1;
  }
  h.nodes[node] = fd;
  return fd;
}

bool LinuxBackend::PassThrough(OpenHandle& h, void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                               std::uint32_t* bytesReturned) {
  constexpr std::uint32_t kHeader = sizeof(SCSI_PASS_THROUGH_DIRECT);
  if (in == nullptr || out == nullptr || inSize < kHeader || outSize < kHeader) return Fail(ERROR_INVALID_PARAMETER);
  if (in != out) std::memcpy(out, in, std::min(inSize, outSize));
  SCSI_PASS_THROUGH_DIRECT spt;
  std::memcpy(&spt, out, kHeader);
  const LinuxDosName& dos = topology_.dosNames[h.dos];
  const LinuxHost& host = topology_.hosts[static_cast<std::size_t>(dos.port)];
  if (CheckPassThrough(spt, outSize, host.maxTransferLength, host.alignmentMask) != nullptr)
    return Fail(ERROR_INVALID_PARAMETER);

  int fd = h.fd;
  if (dos.isPort && h.lastFd >= 0 && h.lastChannel == spt.PathId && h.lastTarget == spt.TargetId &&
      h.lastLun == spt.Lun) {
    fd = h.lastFd;
  } else if (dos.isPort) {
    const auto device = std::find_if(host.devices.begin(), host.devices.end(), [&](const LinuxDevice& d) {
      return d.channel == spt.PathId && d.target == spt.TargetId && d.lun == spt.Lun;
    });
    if (device == host.devices.end()) return Fail(ERROR_DEV_NOT_EXIST);
    std::uint32_t error = 0;
    fd = NodeFor(h, *device, &error);
    if (fd < 0) return Fail(error);
    h.lastChannel = spt.PathId;
    h.lastTarget = spt.TargetId;
    h.lastLun = spt.Lun;
    h.lastFd = fd;
  }
  std::uint32_t error = 0;
  if (!SgIoPassThrough(fd, sgIo_, out, outSize, &error)) return Fail(error);
  SCSI_PASS_THROUGH_DIRECT done;
  std::memcpy(&done, out, kHeader);
  *bytesReturned = PassThroughBytesReturned(done);
  return true;
}

bool LinuxBackend::Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                           std::uint32_t outSize, std::uint32_t* bytesReturned) {
  std::lock_guard guard(lock_);
  *bytesReturned = 0;
  OpenHandle* found = handles_.Find(Id(handle));
  if (found == nullptr) return Fail(ERROR_INVALID_HANDLE);
  OpenHandle& h = *found;
  const LinuxDosName& dos = topology_.dosNames[h.dos];
  const LinuxHost& host = topology_.hosts[static_cast<std::size_t>(dos.port)];

  switch (code) {
    case IOCTL_SCSI_PASS_THROUGH_DIRECT: return PassThrough(h, in, inSize, out, outSize, bytesReturned);
    case IOCTL_SCSI_MINIPORT: return Fail(ERROR_NOT_SUPPORTED);  // no miniport requests on this host
    case IOCTL_SCSI_GET_ADDRESS: {
      if (dos.isPort) return Fail(ERROR_INVALID_FUNCTION);
      // An address whose numbers do not fit its bytes would name another device.
      if (dos.port > 255 || dos.channel > 255 || dos.target > 255 || dos.lun > 255) return Fail(ERROR_NOT_SUPPORTED);
      const PortAddress address{static_cast<std::uint8_t>(dos.port), static_cast<std::uint8_t>(dos.channel),
                                static_cast<std::uint8_t>(dos.target), static_cast<std::uint8_t>(dos.lun)};
      const std::uint32_t error = AnswerScsiAddress(address, out, outSize, bytesReturned);
      return error == ERROR_SUCCESS || Fail(error);
    }
    default: break;
  }
  if (!dos.isPort) return Fail(ERROR_INVALID_FUNCTION);

  switch (code) {
    case IOCTL_SCSI_GET_INQUIRY_DATA: {
      // Devices the port layer cannot address (channel, target or LUN past
      // one byte) are left out rather than shown under a wrong address.
      std::vector<BusInfoBus> buses;
      for (const LinuxDevice& d : host.devices) {
        if (d.channel > 254 || d.target > 255 || d.lun > 255) continue;
        if (buses.size() <= static_cast<std::size_t>(d.channel)) buses.resize(static_cast<std::size_t>(d.channel) + 1);
        buses[static_cast<std::size_t>(d.channel)].devices.push_back(
            {static_cast<std::uint8_t>(d.channel), static_cast<std::uint8_t>(d.target), static_cast<std::uint8_t>(d.lun),
             d.claimed, d.inquiry});
      }
      const std::uint32_t error = AnswerInquiryData(buses, out, outSize, bytesReturned);
      return error == ERROR_SUCCESS || Fail(error);
    }
    case IOCTL_SCSI_GET_CAPABILITIES: {
      PortCapabilities caps;
      caps.maxTransferLength = host.maxTransferLength;
      caps.maximumPhysicalPages = host.maxPhysicalPages;
      caps.alignmentMask = host.alignmentMask;
      caps.taggedQueuing = 1;
      const std::uint32_t error = AnswerCapabilities(caps, out, outSize, bytesReturned);
      return error == ERROR_SUCCESS || Fail(error);
    }
    case IOCTL_SCSI_RESCAN_BUS: {
      std::ofstream scan(root_ + "/sys/class/scsi_host/host" + std::to_string(host.hostNumber) + "/scan");
      scan << "- - -\n";
      scan.close();
      return scan ? true : Fail(ERROR_ACCESS_DENIED);
    }
    default: return Fail(ERROR_INVALID_FUNCTION);
  }
}

std::uint32_t LinuxBackend::QueryDosDevices(char* buffer, std::uint32_t size) {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const LinuxDosName& d : topology_.dosNames) names.push_back(d.name);
  return WriteDosDeviceList(names, buffer, size);
}

std::uint32_t LinuxBackend::SetErrorMode(std::uint32_t mode) {
  std::lock_guard guard(lock_);
  return std::exchange(errorMode_, mode);
}

std::int32_t LinuxBackend::OpenRegistryKey(HKEY root, const char* path, std::uint32_t, HKEY* key) {
  std::lock_guard guard(lock_);
  if (root != HKEY_LOCAL_MACHINE) return static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
  if (!topology_.registry.HasKey(path)) return static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND);
  const std::uintptr_t id = keys_.Add(issuer_, path);
  *key = reinterpret_cast<HKEY>(id);
  return static_cast<std::int32_t>(ERROR_SUCCESS);
}

std::int32_t LinuxBackend::QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type, std::uint8_t* data,
                                              std::uint32_t* size) {
  std::lock_guard guard(lock_);
  const std::string* found = keys_.Find(Id(key));
  if (found == nullptr) return static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
  return topology_.registry.Query(*found, name, type, data, size);
}

std::int32_t LinuxBackend::CloseRegistryKey(HKEY key) {
  std::lock_guard guard(lock_);
  return static_cast<std::int32_t>(keys_.Erase(Id(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

std::string LinuxBackend::AccessProblem() {
  std::lock_guard guard(lock_);
  // The nodes of one kind (generic, or a class driver's) share their rights:
  // once one of a kind opens, the others of that kind are not tried.
  bool genericOpens = false, blockOpens = false;
  for (const LinuxHost& host : topology_.hosts)
    for (const LinuxDevice& d : host.devices) {
      const bool generic = !d.sgNode.empty();
      const std::string node = generic ? "dev/" + d.sgNode : !d.blockNode.empty() ? "dev/" + d.blockNode : "";
      if (node.empty() || (generic ? genericOpens : blockOpens)) continue;
      const int fd = open_(root_ + "/" + node, kNodeFlags);
      if (fd >= 0) {
        ::close(fd);
        (generic ? genericOpens : blockOpens) = true;
        continue;
      }
      if (-fd == EACCES || -fd == EPERM)
        return "Cannot open /" + node + ": permission denied. Quarnell needs read and write access to the SCSI "
               "generic devices (/dev/sg*): run it as root, or as a user allowed to use them.";
    }
  return "";
}

}  // namespace quarnell::linux_host
