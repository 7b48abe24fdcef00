// The system's own calls that answer the port layer on Windows, declared
// with plain types. The system's headers are included only by the unit that
// makes these calls, which includes none of the layer's headers: the
// system's macros (ERROR_*, GENERIC_*, INVALID_HANDLE_VALUE...) and the
// layer's constants of the same names never meet in one unit.
#pragma once

#include <cstdint>

namespace quarnell::windows_host {

// Each call returns what the system call returns and leaves the system's
// own last-error number in *error (0 when the call succeeded).
void* SystemCreateFile(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                       std::uint32_t* error);
bool SystemCloseHandle(void* handle, std::uint32_t* error);
bool SystemDeviceIoControl(void* handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                           std::uint32_t outSize, std::uint32_t* bytesReturned, std::uint32_t* error);
std::uint32_t SystemQueryDosDevices(char* buffer, std::uint32_t size, std::uint32_t* error);
std::uint32_t SystemSetErrorMode(std::uint32_t mode);
std::int32_t SystemRegOpenKey(void* root, const char* path, std::uint32_t access, void** key);
std::int32_t SystemRegQueryValue(void* key, const char* name, std::uint32_t* type, std::uint8_t* data,
                                 std::uint32_t* size);
std::int32_t SystemRegCloseKey(void* key);

}  // namespace quarnell::windows_host
