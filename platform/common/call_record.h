// The recording of a session of port calls (docs/recording.md): one JSON
// line a call, with what the call asked (its kind, handle, control code,
// sizes, the request block's fields, a digest of the data it sent) and the
// whole answer (result, error, bytes returned, the bytes the output buffer
// and the data buffer then held, the host's word on a failed command, how
// long it took). The recorder writes it; the replay answers from it and
// compares what a run asks with what the recording asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "passthrough/port_types.h"

namespace quarnell {

// The first line of a recording.
nlohmann::json RecordingHeader();
// Whether a line is that header; why says what is wrong when not.
bool IsRecordingHeader(const nlohmann::json& line, std::string& why);

// Bytes as lower-case hex pairs, and back (nullopt for text that is not).
// Trailing zero bytes are left out of a buffer's text: its size says how
// many bytes it has.
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);
std::string TrimmedHexBytes(const std::uint8_t* bytes, std::size_t count);
std::optional<std::vector<std::uint8_t>> BytesFromHex(const std::string& text);

// What each call asks, as the recording holds it ("call" and its arguments).
nlohmann::json OpenRequest(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition);
nlohmann::json CloseRequest(HANDLE handle);
nlohmann::json ControlRequest(HANDLE handle, std::uint32_t code, const void* in, std::uint32_t inSize,
                              const void* out, std::uint32_t outSize);
nlohmann::json DosDevicesRequest(std::uint32_t size);
nlohmann::json ErrorModeRequest(std::uint32_t mode);
nlohmann::json RegistryOpenRequest(HKEY root, const char* path, std::uint32_t access);
nlohmann::json RegistryQueryRequest(HKEY key, const char* name, const std::uint32_t* type, const std::uint8_t* data,
                                    const std::uint32_t* size);
nlohmann::json RegistryCloseRequest(HKEY key);

// A direct pass-through's data buffer: where it is and how long, from the
// request block (nullopt for another request, or a block too short).
struct DataBuffer {
  std::uint8_t* bytes = nullptr;
  std::uint32_t length = 0;
  bool in = false;  // the device fills it
};
std::optional<DataBuffer> PassThroughData(std::uint32_t code, const void* in, std::uint32_t inSize);

// A recorded call is its request's fields with "seq" (counting from 1) and
// "answer" beside them.
// The first field where the run's request differs from the recorded call's,
// as "cdb 12-00-00-00-24-00 where the recording has 12-01-80-00-FF-00";
// empty when they agree.
std::string RequestDifference(const nlohmann::json& run, const nlohmann::json& recorded);

// A call in a few words: "open \\.\Scsi0:", "control IOCTL_SCSI_PASS_THROUGH_DIRECT
// on handle 4100 with cdb 12-00-00-00-24-00".
std::string DescribeRequest(const nlohmann::json& request);

}  // namespace quarnell
