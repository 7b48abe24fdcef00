/*
 * Wraps system calls in functions with plain C++ types. The file, device and DOS name calls pass
 * the last error out through a pointer, zero on success, while the registry calls return their
 * error code directly.
 */
#include "platform/windows/system_calls.h"

#include <windows.h>

namespace quarnell::windows_host {
namespace {

// Must run straight after the call it reports on, before another system call can change the last
// error. Success gives 0, since the system need not clear an older error.
std::uint32_t ErrorIf(bool failed) { return failed ? static_cast<std::uint32_t>(GetLastError()) : 0; }

}  // namespace

void* SystemCreateFile(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                       std::uint32_t* error) {
  HANDLE h = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  *error = ErrorIf(h == INVALID_HANDLE_VALUE);
  return h;
}

bool SystemCloseHandle(void* handle, std::uint32_t* error) {
  const bool closed = CloseHandle(handle) != FALSE;
  *error = ErrorIf(!closed);
  return closed;
}

bool SystemDeviceIoControl(void* handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                           std::uint32_t outSize, std::uint32_t* bytesReturned, std::uint32_t* error) {
  DWORD returned = 0;
  // Without an overlapped structure the call is synchronous and needs a place for its count, so a
  // local one serves callers that pass null.
  const bool done = DeviceIoControl(handle, code, in, inSize, out, outSize, &returned, nullptr) != FALSE;
  *error = ErrorIf(!done);
  if (bytesReturned != nullptr) *bytesReturned = returned;
  return done;
}

std::uint32_t SystemQueryDosDevices(char* buffer, std::uint32_t size, std::uint32_t* error) {
  // A null device name asks for the list of all names.
  const DWORD stored = QueryDosDeviceA(nullptr, buffer, size);
  *error = ErrorIf(stored == 0);
  return stored;
}

std::uint32_t SystemSetErrorMode(std::uint32_t mode) { return SetErrorMode(mode); }

std::int32_t SystemRegOpenKey(void* root, const char* path, std::uint32_t access, void** key) {
  HKEY opened = nullptr;
  const LONG result = RegOpenKeyExA(static_cast<HKEY>(root), path, 0, access, &opened);
  *key = opened;
  return result;
}

std::int32_t SystemRegQueryValue(void* key, const char* name, std::uint32_t* type, std::uint8_t* data,
                                 std::uint32_t* size) {
  DWORD valueType = 0;
  // The size goes in as the buffer's room and comes back as the value's length, even when the
  // buffer was too small.
  DWORD valueSize = size != nullptr ? *size : 0;
  const LONG result = RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, &valueType, data,
                                       size != nullptr ? &valueSize : nullptr);
  if (type != nullptr) *type = valueType;
  if (size != nullptr) *size = valueSize;
  return result;
}

std::int32_t SystemRegCloseKey(void* key) { return RegCloseKey(static_cast<HKEY>(key)); }

}  // namespace quarnell::windows_host
