// The layer over the SCSI port interface: the calls the device code makes to
// open devices, send control requests, list DOS device names and read the
// registry. Every call goes to the backend installed at start-up.
#pragma once

#include <cstdint>
#include <memory>

#include "passthrough/port_backend.h"
#include "passthrough/port_types.h"

namespace quarnell {

// Installs the backend that answers every call from now on. The program does
// this once at start-up; tests install a fresh lab per case.
void InstallPortBackend(std::shared_ptr<PortBackend> backend);
PortBackend* CurrentPortBackend();

// Opens a device by path; INVALID_HANDLE_VALUE on failure (last error set).
HANDLE CreateFileA(const char* path, std::uint32_t access, std::uint32_t share, void* security,
                   std::uint32_t disposition, std::uint32_t flags, HANDLE templateFile);
bool CloseHandle(HANDLE handle);
// One synchronous control request. overlapped must be null.
bool DeviceIoControl(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                     std::uint32_t outSize, std::uint32_t* bytesReturned, void* overlapped);
// The direct pass-through request in block prepared for repeated sending
// through handle, or nullptr: send it with DeviceIoControl each time then.
std::unique_ptr<RepeatedPassThrough> PrepareRepeatedPassThrough(HANDLE handle, const void* block,
                                                                std::uint32_t blockSize);
// With a null device name: every DOS device name, each zero-terminated, the
// list ending with an empty name. Returns the characters stored, 0 on failure.
std::uint32_t QueryDosDeviceA(const char* deviceName, char* buffer, std::uint32_t size);
std::uint32_t SetErrorMode(std::uint32_t mode);

std::int32_t RegOpenKeyExA(HKEY root, const char* path, std::uint32_t options,
                           std::uint32_t access, HKEY* key);
std::int32_t RegQueryValueExA(HKEY key, const char* name, std::uint32_t* reserved,
                              std::uint32_t* type, std::uint8_t* data, std::uint32_t* size);
std::int32_t RegCloseKey(HKEY key);

// The system's text for an error number, written into buffer (at most size
// bytes with its terminating zero). Returns the characters written; 0, with
// the last error set, when there is no text or it does not fit.
constexpr std::uint32_t FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
std::uint32_t FormatMessageA(std::uint32_t flags, const void* source, std::uint32_t code,
                             std::uint32_t language, char* buffer, std::uint32_t size, void* arguments);

// The calling thread's last error.
std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

}  // namespace quarnell
