// The lab backend: a simulated machine behind the port layer, loaded from a
// lab file. It answers opens, control requests, the DOS device listing and
// registry reads from its LabMachine, applies the faults the file sets, and
// records every call in its journal.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "passthrough/port_backend.h"
#include "platform/common/port_answers.h"
#include "platform/lab/lab_journal.h"
#include "platform/lab/lab_model.h"

namespace quarnell::lab {

class LabBackend : public PortBackend {
 public:
  explicit LabBackend(LabMachine machine);

  HANDLE Open(const char* path, std::uint32_t access, std::uint32_t share,
              std::uint32_t disposition) override;
  bool Close(HANDLE handle) override;
  bool Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
               std::uint32_t outSize, std::uint32_t* bytesReturned) override;
  std::uint32_t QueryDosDevices(char* buffer, std::uint32_t size) override;
  std::uint32_t SetErrorMode(std::uint32_t mode) override;
  std::int32_t OpenRegistryKey(HKEY root, const char* path, std::uint32_t access,
                               HKEY* key) override;
  std::int32_t QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type,
                                  std::uint8_t* data, std::uint32_t* size) override;
  std::int32_t CloseRegistryKey(HKEY key) override;

  const LabJournal& Journal() const { return journal_; }
  LabJournal& Journal() { return journal_; }
  // The changing state of the lab's controllers (see lab_state.h).
  nlohmann::json ExportState() const;
  bool ImportState(const nlohmann::json& state, std::string& error);
  // The part of the state the lab shares with other hosts' labs (its
  // controllers with a controller id), merged into the shared state as read,
  // and its application (all or nothing).
  nlohmann::json ExportSharedState(const nlohmann::json& saved) const;
  bool ImportSharedState(const nlohmann::json& state, std::string& error);
  const LabMachine& Machine() const { return machine_; }
  // Handles and registry keys still open: a clean run leaves none it did not hand out.
  std::size_t OpenHandleCount() const;
  std::size_t OpenKeyCount() const;
  std::uint32_t ErrorMode() const;

 private:
  bool Fail(nlohmann::json& record, std::uint32_t error);
  bool PortControl(const LabPort& port, std::uint32_t code, void* out, std::uint32_t outSize,
                   std::uint32_t* bytesReturned, nlohmann::json& record);
  bool DosDeviceControl(const LabDosDevice& device, std::uint32_t code, void* out,
                        std::uint32_t outSize, std::uint32_t* bytesReturned,
                        nlohmann::json& record);
  bool PassThrough(const LabDosDevice& opened, void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t* bytesReturned, nlohmann::json& record);
  bool Miniport(const LabDosDevice& opened, void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                std::uint32_t* bytesReturned, nlohmann::json& record);
  const LabPort* FindPort(int number) const;
  LabDevice* FindDevice(const LabAddress& address, std::vector<std::uint8_t>* lunsAtTarget);

  mutable std::mutex lock_;
  LabMachine machine_;
  LabJournal journal_;
  HandleIssuer issuer_;
  HandleTable<std::size_t> handles_;  // handle -> index into dosDevices
  HandleTable<std::string> keys_;     // key -> key path
  std::uint32_t errorMode_ = 0;
};

}  // namespace quarnell::lab
