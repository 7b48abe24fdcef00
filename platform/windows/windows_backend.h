// The real Windows host: each call of the port layer is the system's own
// call of the same name, made as it is asked, with no model of the machine.
#pragma once

#include "passthrough/port_backend.h"

namespace quarnell::windows_host {

class WindowsBackend : public PortBackend {
 public:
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
};

}  // namespace quarnell::windows_host
