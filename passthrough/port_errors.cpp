/*
 * Holds one table that ties each error number of the port layer to a name and a short operator
 * text. The two lookups by number share one linear search, while the lookup by name walks the same
 * table in the other direction. It is all constant data, so the functions need no set-up or
 * locking and may be called in any order.
 */
#include "passthrough/port_errors.h"

#include <array>

namespace quarnell {
namespace {

// name and text point at string literals, so the pointers handed out stay valid for the whole run.
struct ErrorInfo {
  std::uint32_t code;
  const char* name;
  const char* text;
};

// The array's size is deduced from the entries, each of which must be spelled ErrorInfo. The first
// match wins, so numbers and names must stay unique; the order is otherwise free.
constexpr std::array kErrors = {
    ErrorInfo{ERROR_SUCCESS, "ERROR_SUCCESS", "The operation completed."},
    ErrorInfo{ERROR_INVALID_FUNCTION, "ERROR_INVALID_FUNCTION", "The device does not support this request."},
    ErrorInfo{ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "No device or file by that name."},
    ErrorInfo{ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", "The path does not exist."},
    ErrorInfo{ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "Access to the device was refused."},
    ErrorInfo{ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", "The handle is not open."},
    ErrorInfo{ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", "Not enough memory for the request."},
    ErrorInfo{ERROR_NOT_READY, "ERROR_NOT_READY", "The device is not ready."},
    ErrorInfo{ERROR_CRC, "ERROR_CRC", "A data error was detected on the transfer."},
    ErrorInfo{ERROR_BAD_LENGTH, "ERROR_BAD_LENGTH", "The request length is wrong."},
    ErrorInfo{ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE", "The device did not carry out the request."},
    ErrorInfo{ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION", "The device is in use by another program."},
    ErrorInfo{ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED", "The request is not supported."},
    ErrorInfo{ERROR_DEV_NOT_EXIST, "ERROR_DEV_NOT_EXIST", "The device is no longer there."},
    ErrorInfo{ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", "A parameter of the request is wrong."},
    ErrorInfo{ERROR_SEM_TIMEOUT, "ERROR_SEM_TIMEOUT", "The request timed out."},
    ErrorInfo{ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", "The buffer is too small for the answer."},
    ErrorInfo{ERROR_BUSY, "ERROR_BUSY", "The device is busy."},
    ErrorInfo{ERROR_MORE_DATA, "ERROR_MORE_DATA", "More data is available than fits."},
    ErrorInfo{ERROR_MR_MID_NOT_FOUND, "ERROR_MR_MID_NOT_FOUND", "No text is known for that error."},
    ErrorInfo{ERROR_IO_DEVICE, "ERROR_IO_DEVICE", "The device reported an I/O error."},
    ErrorInfo{ERROR_BUS_RESET, "ERROR_BUS_RESET", "The bus was reset during the request."},
    ErrorInfo{ERROR_DEVICE_NOT_CONNECTED, "ERROR_DEVICE_NOT_CONNECTED", "The device is not connected."},
    ErrorInfo{ERROR_TIMEOUT, "ERROR_TIMEOUT", "The request ran out of time."},
    ErrorInfo{kErrorReplayDiverged, "REPLAY_DIVERGED", "The run left the recording it replays."},
};

// Points into the table itself, so the caller owns nothing; null when no entry has the number.
const ErrorInfo* Find(std::uint32_t code) {
  for (const auto& e : kErrors)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

const char* ErrorName(std::uint32_t code) {
  const ErrorInfo* e = Find(code);
  return e ? e->name : nullptr;
}

const char* ErrorText(std::uint32_t code) {
  const ErrorInfo* e = Find(code);
  return e ? e->text : nullptr;
}

// Compares whole names, case included: "ERROR_BUSY" gives 170, "error_busy" gives nothing.
// "ERROR_SUCCESS" gives an optional that holds 0, so test has_value() and not the number.
std::optional<std::uint32_t> ErrorNumberFromName(std::string_view name) {
  for (const auto& e : kErrors)
    if (name == e.name) return e.code;
  return std::nullopt;
}

}  // namespace quarnell
