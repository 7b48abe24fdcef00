// The lab backend: a simulated machine behind the port layer, loaded from a
// lab file. The port driver's routing is the common one; the lab gives it
// the machine's names, ports and registry, carries out each command on the
// addressed device, answers the fibre-channel miniport of a port that has
// one, and applies the faults the file sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/port_driver.h"
#include "platform/lab/lab_model.h"

namespace quarnell::lab {

class LabBackend : public ModelledPortDriver {
 public:
  explicit LabBackend(LabMachine machine);

  // The changing state of the lab's controllers (see lab_state.h).
  nlohmann::json ExportState() const;
  bool ImportState(const nlohmann::json& state, std::string& error);
  // The part of the state the lab shares with other hosts' labs (its
  // controllers with a controller id), merged into the shared state as read,
  // and its application (all or nothing).
  nlohmann::json ExportSharedState(const nlohmann::json& saved) const;
  bool ImportSharedState(const nlohmann::json& state, std::string& error);
  const LabMachine& Machine() const { return machine_; }

 protected:
  std::size_t NameCount() const override;
  DriverName Name(std::size_t index) const override;
  std::uint32_t ListingError() const override;
  std::uint32_t OpenName(std::size_t index, std::uintptr_t handle) override;
  std::uint32_t AddressRequest(std::size_t index, PortAddress* address) override;
  std::uint32_t InquiryData(int port, void* out, std::uint32_t outSize, std::uint32_t* bytesReturned) override;
  std::uint32_t Capabilities(int port, PortCapabilities* capabilities) override;
  std::uint32_t Rescan(int port) override;
  PortLimits Limits(int port) override;
  std::uint32_t Miniport(std::size_t index, void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                         std::uint32_t* bytesReturned) override;
  std::uint32_t ExecuteCdb(std::uintptr_t handle, const PortAddress& at, void* block,
                           std::uint32_t blockSize) override;
  const RegistryMap& Registry() const override;
  std::uint32_t RegistryOpenError(const std::string& path) const override;

 private:
  const LabPort* FindPort(int number) const;
  LabDevice* FindDevice(const PortAddress& address, std::vector<std::uint8_t>* lunsAtTarget);

  LabMachine machine_;
};

}  // namespace quarnell::lab
