// The real-host backend: the kernel's SCSI hosts and devices as the port
// layer presents them, read from sysfs, with commands sent through SG_IO.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "passthrough/port_backend.h"
#include "platform/common/port_answers.h"
#include "platform/linux/linux_sg_io.h"
#include "platform/linux/linux_topology.h"

namespace quarnell::linux_host {

// Opens a device node: a file descriptor, or minus the errno of the failure.
using OpenFunction = std::function<int(const std::string& path, int flags)>;
OpenFunction RealOpen();

class LinuxBackend : public PortBackend {
 public:
  // root: where sys/ and dev/ are found ("/" on a real host).
  explicit LinuxBackend(std::string root = "/", SgIoFunction sgIo = RealSgIo(), OpenFunction open = RealOpen());
  ~LinuxBackend() override;

  HANDLE Open(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) override;
  bool Close(HANDLE handle) override;
  bool Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
               std::uint32_t outSize, std::uint32_t* bytesReturned) override;
  std::uint32_t QueryDosDevices(char* buffer, std::uint32_t size) override;
  std::uint32_t SetErrorMode(std::uint32_t mode) override;
  std::int32_t OpenRegistryKey(HKEY root, const char* path, std::uint32_t access, HKEY* key) override;
  std::int32_t QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* size) override;
  std::int32_t CloseRegistryKey(HKEY key) override;

  const LinuxTopology& Topology() const { return topology_; }
  // What keeps the tool from the SCSI devices (the rights to open their
  // nodes), as a sentence for the operator; empty when nothing does.
  std::string AccessProblem();

 private:
  struct OpenHandle {
    std::size_t dos = 0;          // index into the DOS names
    int fd = -1;                  // a class-driver device's own node
    std::map<std::string, int> nodes;  // a port's device nodes, opened when first used
    // The device the port's last pass-through went to, and its node: a
    // loop of commands to one device finds it without a lookup.
    int lastChannel = -1, lastTarget = -1, lastLun = -1;
    int lastFd = -1;
  };
  bool Fail(std::uint32_t error);
  bool PassThrough(OpenHandle& h, void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                   std::uint32_t* bytesReturned);
  int NodeFor(OpenHandle& h, const LinuxDevice& device, std::uint32_t* error);

  std::string root_;
  SgIoFunction sgIo_;
  OpenFunction open_;
  LinuxTopology topology_;
  std::mutex lock_;
  HandleIssuer issuer_;
  HandleTable<OpenHandle> handles_;
  HandleTable<std::string> keys_;
  std::uint32_t errorMode_ = 0;
};

}  // namespace quarnell::linux_host
