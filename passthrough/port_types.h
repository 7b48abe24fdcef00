// Scalar types and constants of the SCSI port interface layer: handles,
// registry keys, open and access flags, error-mode bits and data directions.
#pragma once

#include <cstdint>

namespace quarnell {

// An open device of the layer. Null is "no handle"; INVALID_HANDLE_VALUE is
// what a failed open returns.
using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

inline bool IsUsableHandle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// An open registry key.
struct RegistryKeyTag;
using HKEY = RegistryKeyTag*;
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});

// Access, sharing and disposition of an open.
constexpr std::uint32_t GENERIC_READ = 0x80000000u;
constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
constexpr std::uint32_t FILE_SHARE_READ = 0x1;
constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;
constexpr std::uint32_t OPEN_EXISTING = 3;

// Process error-mode bits: no critical-error and no open-file error boxes.
constexpr std::uint32_t SEM_FAILCRITICALERRORS = 0x0001;
constexpr std::uint32_t SEM_NOOPENFILEERRORBOX = 0x8000;

// Registry access rights and value types.
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_MULTI_SZ = 7;
constexpr std::uint32_t REG_QWORD = 11;

// Data direction of a pass-through request.
constexpr std::uint8_t SCSI_IOCTL_DATA_OUT = 0;
constexpr std::uint8_t SCSI_IOCTL_DATA_IN = 1;
constexpr std::uint8_t SCSI_IOCTL_DATA_UNSPECIFIED = 2;

}  // namespace quarnell
