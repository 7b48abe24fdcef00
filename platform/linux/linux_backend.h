// The real-host backend: the kernel's SCSI hosts and devices as the port
// layer presents them, read from sysfs, with commands sent through SG_IO.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/port_answers.h"
#include "platform/common/port_driver.h"
#include "platform/linux/linux_sg_io.h"
#include "platform/linux/linux_topology.h"

namespace quarnell::linux_host {

// Opens a device node: a file descriptor, or minus the errno of the failure.
using OpenFunction = std::function<int(const std::string& path, int flags)>;
OpenFunction RealOpen();
// Whether the process may open a device node for reading and writing, as
// its effective rights stand, without opening it: 0, or minus the errno of
// the refusal.
using AccessFunction = std::function<int(const std::string& path)>;
AccessFunction RealAccess();

class LinuxBackend : public ModelledPortDriver {
 public:
  // root: where sys/ and dev/ are found ("/" on a real host).
  explicit LinuxBackend(std::string root = "/", SgIoFunction sgIo = RealSgIo(), OpenFunction open = RealOpen(),
                        AccessFunction access = RealAccess());
  ~LinuxBackend() override;

  const LinuxTopology& Topology() const { return topology_; }
  // What keeps the tool from the SCSI devices (the rights to open their
  // nodes), as a sentence for the operator; empty when nothing does.
  std::string AccessProblem();

 protected:
  std::size_t NameCount() const override;
  DriverName Name(std::size_t index) const override;
  std::uint32_t OpenName(std::size_t index, std::uintptr_t handle) override;
  void CloseName(std::uintptr_t handle) override;
  std::uint32_t AddressRequest(std::size_t index, PortAddress* address) override;
  std::uint32_t InquiryData(int port, void* out, std::uint32_t outSize, std::uint32_t* bytesReturned) override;
  std::uint32_t Capabilities(int port, PortCapabilities* capabilities) override;
  std::uint32_t Rescan(int port) override;
  PortLimits Limits(int port) override;
  std::uint32_t ExecuteCdb(std::uintptr_t handle, const PortAddress& at, void* block,
                           std::uint32_t blockSize) override;
  std::unique_ptr<RepeatedPassThrough> PrepareCdb(std::uintptr_t handle, const PortAddress& at, const void* block,
                                                  std::uint32_t blockSize) override;
  const RegistryMap& Registry() const override { return topology_.registry; }

 private:
  struct OpenNode {
    bool isPort = false;          // a port's own name, else a class-driver device
    std::size_t port = 0;         // the port a port's name names
    int fd = -1;                  // a class-driver device's own node, once a command needs it
    std::string node;             // its path under the root ("dev/sg1")
    std::optional<PortAddress> address;  // a class-driver device's own address; none when it fits no address
    std::vector<std::pair<std::string, int>> nodes;  // a port's device nodes, opened when first used
    // The device the port's last pass-through went to, and its node: a
    // loop of commands to one device finds it without a lookup.
    int lastChannel = -1, lastTarget = -1, lastLun = -1;
    int lastFd = -1;
  };
  int NodeFor(OpenNode& h, const LinuxDevice& device, std::uint32_t* error);
  int ClassNodeFor(OpenNode& h, std::uint32_t* error);
  // The device a port handle's command at `at` goes to; nullptr when none is there.
  const LinuxDevice* DeviceAt(const OpenNode& h, const PortAddress& at) const;
  OpenNode& Opened(std::uintptr_t handle);

  std::string root_;
  SgIoFunction sgIo_;
  OpenFunction open_;
  AccessFunction access_;
  LinuxTopology topology_;
  HandleTable<OpenNode> openNodes_;  // by the port driver's handle
  // The handle the last command went through, and its entry.
  std::uintptr_t lastHandle_ = 0;
  OpenNode* lastNode_ = nullptr;
};

}  // namespace quarnell::linux_host
