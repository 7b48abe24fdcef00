// The machine behind the port layer. One backend is installed at start-up
// (the lab simulation or the real Linux host); device code only ever calls
// the layer's functions and never knows which backend answers.
#pragma once

#include <cstdint>

#include "passthrough/port_types.h"

namespace quarnell {

class PortBackend {
 public:
  virtual ~PortBackend() = default;

  // Each call reports failure by its result and sets the calling thread's
  // last error (SetLastError) when it fails.
  virtual HANDLE Open(const char* path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition) = 0;
  virtual bool Close(HANDLE handle) = 0;
  virtual bool Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize, std::uint32_t* bytesReturned) = 0;
  // Fills buffer with every DOS device name, each zero-terminated, followed
  // by an empty name; returns the characters stored, 0 on failure.
  virtual std::uint32_t QueryDosDevices(char* buffer, std::uint32_t size) = 0;
  virtual std::uint32_t SetErrorMode(std::uint32_t mode) = 0;
  // Registry: results are error numbers (ERROR_SUCCESS on success).
  virtual std::int32_t OpenRegistryKey(HKEY root, const char* path, std::uint32_t access,
                                       HKEY* key) = 0;
  virtual std::int32_t QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type,
                                          std::uint8_t* data, std::uint32_t* size) = 0;
  virtual std::int32_t CloseRegistryKey(HKEY key) = 0;
};

}  // namespace quarnell
