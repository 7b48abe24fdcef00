// Error numbers that the port layer reports through GetLastError, with their
// names (used by lab files and journals) and short operator texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnell {

constexpr std::uint32_t ERROR_SUCCESS = 0;
constexpr std::uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr std::uint32_t ERROR_NOT_READY = 21;
constexpr std::uint32_t ERROR_CRC = 23;
constexpr std::uint32_t ERROR_BAD_LENGTH = 24;
constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr std::uint32_t ERROR_DEV_NOT_EXIST = 55;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::uint32_t ERROR_SEM_TIMEOUT = 121;
constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t ERROR_BUSY = 170;
constexpr std::uint32_t ERROR_MORE_DATA = 234;
constexpr std::uint32_t ERROR_MR_MID_NOT_FOUND = 317;
constexpr std::uint32_t ERROR_IO_DEVICE = 1117;
constexpr std::uint32_t ERROR_BUS_RESET = 1111;
constexpr std::uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr std::uint32_t ERROR_TIMEOUT = 1460;
// The project's own error, in the range the port interface leaves to
// applications: a replayed call that the recording does not hold.
constexpr std::uint32_t kErrorReplayDiverged = 0x20000001;

// "ERROR_GEN_FAILURE" for 31; null for a number the layer does not know.
const char* ErrorName(std::uint32_t code);

// The number for a name such as "ERROR_GEN_FAILURE".
std::optional<std::uint32_t> ErrorNumberFromName(std::string_view name);

// A short English text for the number; null for a
// number the layer does not know.
const char* ErrorText(std::uint32_t code);

}  // namespace quarnell
