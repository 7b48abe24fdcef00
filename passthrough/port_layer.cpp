/*
 * Forwards Win32-style device and registry calls to one installed backend and keeps a last-error
 * number per thread. A forwarded call loads the backend pointer, fails at once when there is none,
 * and otherwise hands its arguments over, some after a check. Message texts come from the error
 * table instead, so they work without a backend. Install a backend before the first call that
 * needs one.
 */
#include "passthrough/port_layer.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "passthrough/port_errors.h"

namespace quarnell {
namespace {

// Serialises installers only; calls read g_backend without it.
std::mutex g_installLock;
// Keeps the installed backend alive; g_backend is the bare pointer to the same object.
std::shared_ptr<PortBackend> g_backendOwner;
std::atomic<PortBackend*> g_backend{nullptr};
thread_local std::uint32_t t_lastError = ERROR_SUCCESS;

// Without a backend every call fails as if the device did not exist.
PortBackend* Backend() {
  PortBackend* b = g_backend.load(std::memory_order_acquire);
  if (b == nullptr) SetLastError(ERROR_DEV_NOT_EXIST);
  return b;
}

}  // namespace

// Publishes the new pointer before the move releases the old owner, so a later load cannot find a
// freed backend. Calls take no share in ownership, so those on the old backend must have ended
// first. A null argument uninstalls.
void InstallPortBackend(std::shared_ptr<PortBackend> backend) {
  std::lock_guard lock(g_installLock);
  g_backend.store(backend.get(), std::memory_order_release);
  g_backendOwner = std::move(backend);
}

// Leaves the last error alone when null, unlike Backend().
PortBackend* CurrentPortBackend() { return g_backend.load(std::memory_order_acquire); }

HANDLE CreateFileA(const char* path, std::uint32_t access, std::uint32_t share, void* /*security*/,
                   std::uint32_t disposition, std::uint32_t /*flags*/, HANDLE /*templateFile*/) {
  PortBackend* b = Backend();
  if (b == nullptr || path == nullptr) return INVALID_HANDLE_VALUE;
  return b->Open(path, access, share, disposition);
}

bool CloseHandle(HANDLE handle) {
  PortBackend* b = Backend();
  return b != nullptr && b->Close(handle);
}

bool DeviceIoControl(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                     std::uint32_t outSize, std::uint32_t* bytesReturned, void* overlapped) {
  PortBackend* b = Backend();
  if (b == nullptr) return false;
  if (overlapped != nullptr) {  // every call of the layer is synchronous
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Gives the backend a place for the count when the caller passed none.
  std::uint32_t ignored = 0;
  return b->Control(handle, code, in, inSize, out, outSize,
                    bytesReturned != nullptr ? bytesReturned : &ignored);
}

std::unique_ptr<RepeatedPassThrough> PrepareRepeatedPassThrough(HANDLE handle, const void* block,
                                                                std::uint32_t blockSize) {
  // A null result just sends the caller to DeviceIoControl, so a missing backend is not recorded
  // as an error here.
  PortBackend* b = CurrentPortBackend();
  return b != nullptr ? b->PrepareRepeatedPassThrough(handle, block, blockSize) : nullptr;
}

std::uint32_t QueryDosDeviceA(const char* deviceName, char* buffer, std::uint32_t size) {
  PortBackend* b = Backend();
  if (b == nullptr) return 0;
  if (deviceName != nullptr || buffer == nullptr) {  // only the full listing is offered
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return b->QueryDosDevices(buffer, size);
}

std::uint32_t SetErrorMode(std::uint32_t mode) {
  PortBackend* b = Backend();
  return b != nullptr ? b->SetErrorMode(mode) : 0;
}

std::int32_t RegOpenKeyExA(HKEY root, const char* path, std::uint32_t /*options*/,
                           std::uint32_t access, HKEY* key) {
  PortBackend* b = Backend();
  // Registry calls return the error number itself, where 0 would mean success.
  if (b == nullptr) return static_cast<std::int32_t>(ERROR_DEV_NOT_EXIST);
  if (path == nullptr || key == nullptr) return static_cast<std::int32_t>(ERROR_INVALID_PARAMETER);
  return b->OpenRegistryKey(root, path, access, key);
}

std::int32_t RegQueryValueExA(HKEY key, const char* name, std::uint32_t* /*reserved*/,
                              std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
  PortBackend* b = Backend();
  if (b == nullptr) return static_cast<std::int32_t>(ERROR_DEV_NOT_EXIST);
  return b->QueryRegistryValue(key, name, type, data, size);
}

std::int32_t RegCloseKey(HKEY key) {
  PortBackend* b = Backend();
  if (b == nullptr) return static_cast<std::int32_t>(ERROR_DEV_NOT_EXIST);
  return b->CloseRegistryKey(key);
}

std::uint32_t FormatMessageA(std::uint32_t flags, const void* /*source*/, std::uint32_t code,
                             std::uint32_t /*language*/, char* buffer, std::uint32_t size,
                             void* /*arguments*/) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = ErrorText(code);
  if (text == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const std::size_t length = std::strlen(text);
  // The terminating zero must fit too: "The device is busy." has 19 characters, so it needs size
  // 20 and returns 19; with size 19 nothing is written.
  if (length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text, length + 1);
  return static_cast<std::uint32_t>(length);
}

// The forwarding functions do not reset the number on success, so read it only after a failed
// call.
std::uint32_t GetLastError() { return t_lastError; }
void SetLastError(std::uint32_t code) { t_lastError = code; }

}  // namespace quarnell
