/*
 * Forwards each port-layer call to its system wrapper and hands the result back unchanged. The
 * handle calls and the DOS-name query collect the system's error number in a local and pass it on
 * through PassError. The registry calls return their status directly and SetErrorMode returns the
 * wrapper's value, so neither kind sets the layer's last error here.
 */
#include "platform/windows/windows_backend.h"

#include "passthrough/port_layer.h"
#include "platform/windows/system_calls.h"

namespace quarnell::windows_host {
namespace {

// The layer's last error is the calling thread's own, as the system's is:
// a failed call leaves the system's number there.
void PassError(std::uint32_t error) {
  // Zero is skipped, so a success leaves any earlier number in place: callers must check a call's
  // result before they read the last error.
  if (error != 0) quarnell::SetLastError(error);
}

}  // namespace

HANDLE WindowsBackend::Open(const char* path, std::uint32_t access, std::uint32_t share,
                            std::uint32_t disposition) {
  std::uint32_t error = 0;
  HANDLE opened = SystemCreateFile(path, access, share, disposition, &error);
  PassError(error);
  return opened;
}

bool WindowsBackend::Close(HANDLE handle) {
  std::uint32_t error = 0;
  const bool closed = SystemCloseHandle(handle, &error);
  PassError(error);
  return closed;
}

bool WindowsBackend::Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                             std::uint32_t outSize, std::uint32_t* bytesReturned) {
  std::uint32_t error = 0;
  const bool done = SystemDeviceIoControl(handle, code, in, inSize, out, outSize, bytesReturned, &error);
  PassError(error);
  return done;
}

std::uint32_t WindowsBackend::QueryDosDevices(char* buffer, std::uint32_t size) {
  std::uint32_t error = 0;
  const std::uint32_t stored = SystemQueryDosDevices(buffer, size, &error);
  PassError(error);
  return stored;
}

std::uint32_t WindowsBackend::SetErrorMode(std::uint32_t mode) { return SystemSetErrorMode(mode); }

std::int32_t WindowsBackend::OpenRegistryKey(HKEY root, const char* path, std::uint32_t access, HKEY* key) {
  void* opened = nullptr;
  // The wrapper fills a plain void*, since it is declared without the layer's types. *key is then
  // overwritten even on failure, so callers go by the result.
  const std::int32_t result = SystemRegOpenKey(root, path, access, &opened);
  *key = static_cast<HKEY>(opened);
  return result;
}

std::int32_t WindowsBackend::QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type,
                                                std::uint8_t* data, std::uint32_t* size) {
  return SystemRegQueryValue(key, name, type, data, size);
}

std::int32_t WindowsBackend::CloseRegistryKey(HKEY key) { return SystemRegCloseKey(key); }

}  // namespace quarnell::windows_host
