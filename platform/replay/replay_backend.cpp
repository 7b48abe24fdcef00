/*
 * Answers the port layer's calls from recorded JSON pairs of call and answer held in memory. Load
 * reads a file's text, and FromText checks every line and turns those after the header into
 * calls_. Each override takes the lock, describes its arguments as a JSON request, passes that to
 * Next, and unpacks the answer into the caller's buffers, result or last error. The cursor next_
 * moves forward only on a match, and divergence_, once set, makes Next refuse all that follows.
 */
#include "platform/replay/replay_backend.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "passthrough/device_failure.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "passthrough/port_structs.h"
#include "platform/common/bounded_file.h"
#include "platform/common/call_record.h"

namespace quarnell::replay {
namespace {

using nlohmann::json;

// Fails the call with the recorded error and the host's recorded word on it.
void RecordedFailure(const json& answer) {
  NoteTransportDetail(answer.value("transport", ""));
  // An answer that carries no error number still fails, as ERROR_GEN_FAILURE.
  SetLastError(answer.value("error", ERROR_GEN_FAILURE));
}

// Writes the recorded bytes into a buffer of size bytes, zeros after them;
// false when they do not fit or are not hex.
bool Fill(const json& answer, const char* field, std::uint8_t* buffer, std::size_t size) {
  const auto bytes = BytesFromHex(answer.value(field, ""));
  // Both checks come before the first write, so a refusal leaves the caller's buffer as it was.
  if (!bytes || bytes->size() > size) return false;
  std::copy(bytes->begin(), bytes->end(), buffer);
  // With 36 recorded bytes and a size of 56, the last 20 bytes become zero and nothing the caller
  // left there shows through.
  std::fill(buffer + bytes->size(), buffer + size, std::uint8_t{0});
  return true;
}

}  // namespace

std::shared_ptr<ReplayBackend> ReplayBackend::Load(const std::string& path, std::string& error) {
  std::string text;
  switch (ReadBoundedTextFile(path, kMaxTextFileBytes, text, error)) {
    case FileRead::Missing: error = "recording " + path + ": cannot be opened: no such file"; return nullptr;
    case FileRead::Refused: error = "recording " + path + " refused: it " + error; return nullptr;
    case FileRead::Read: break;
  }
  auto backend = FromText(text, error);
  if (!backend) error = "recording " + path + " refused: " + error;
  return backend;
}

// One bad line refuses the whole recording; no partial list of calls is ever replayed.
std::shared_ptr<ReplayBackend> ReplayBackend::FromText(const std::string& text, std::string& error) {
  std::istringstream lines(text);
  std::string line;
  std::vector<json> calls;
  json run = json::object();
  std::size_t number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // With exceptions turned off, the parser reports bad text as a discarded value. A blank line
    // between calls counts as bad text too.
    json parsed = json::parse(line, nullptr, false);
    if (parsed.is_discarded()) {
      error = "line " + std::to_string(number) + " is not JSON";
      return nullptr;
    }
    // The header is checked but not stored among the calls, so call n of the recording stands on
    // line n + 1.
    if (number == 1) {
      if (!IsRecordingHeader(parsed, error)) return nullptr;
      if (parsed.contains("run") && parsed["run"].is_object()) run = parsed["run"];
      continue;
    }
    // These checks let Next take "answer" as an object without testing it again.
    if (!parsed.is_object() || !parsed.contains("call") || !parsed["call"].is_string() ||
        !parsed.contains("answer") || !parsed["answer"].is_object()) {
      error = "line " + std::to_string(number) + " is not a call with its answer";
      return nullptr;
    }
    calls.push_back(std::move(parsed));
  }
  // Only a text without lines is refused here. A header alone is a valid recording of no calls,
  // and the first request then diverges.
  if (number == 0) {
    error = "it is empty";
    return nullptr;
  }
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<ReplayBackend>(new ReplayBackend(std::move(calls), std::move(run)));
}

ReplayBackend::ReplayBackend(std::vector<json> calls, json run) : calls_(std::move(calls)), run_(std::move(run)) {}

// The caller must hold lock_. The pointer returned stays valid because calls_ is not resized after
// construction.
const json* ReplayBackend::Next(const json& request) {
  // The first divergence is kept: later requests fail without being compared and without replacing
  // its message.
  if (!divergence_.empty()) {
    SetLastError(kErrorReplayDiverged);
    return nullptr;
  }
  // Messages count calls from 1: with next_ at 4, this request is call 5.
  const std::size_t number = next_ + 1;
  if (next_ >= calls_.size()) {
    divergence_ = "call " + std::to_string(number) + " (" + DescribeRequest(request) +
                  ") comes after the recording's last call";
  } else if (const std::string difference = RequestDifference(request, calls_[next_]); !difference.empty()) {
    divergence_ = "call " + std::to_string(number) + " (" + DescribeRequest(request) + ") differs from the recording: " +
                  difference;
  }
  if (!divergence_.empty()) {
    SetLastError(kErrorReplayDiverged);
    return nullptr;
  }
  return &calls_[next_++]["answer"];
}

// Next has already moved past the faulty answer, so next_ is its number counted from 1. The null
// result lets Control write its failure as a comparison that yields false.
const json* ReplayBackend::Damaged(const std::string& why) {
  divergence_ = "call " + std::to_string(next_) + " of the recording cannot be replayed: " + why;
  SetLastError(kErrorReplayDiverged);
  return nullptr;
}

std::string ReplayBackend::Divergence() const {
  std::lock_guard guard(lock_);
  return divergence_;
}

std::string ReplayBackend::DivergenceAtEnd() const {
  std::lock_guard guard(lock_);
  // With 5 recorded calls and next_ at 3, the sentence names call 3 as the last one made and call
  // 4 of 5 as the next.
  if (!divergence_.empty() || next_ == calls_.size()) return divergence_;
  return "the run ended after call " + std::to_string(next_) + "; the recording goes on with call " +
         std::to_string(next_ + 1) + " (" + DescribeRequest(calls_[next_]) + ") of " + std::to_string(calls_.size());
}

HANDLE ReplayBackend::Open(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
  std::lock_guard guard(lock_);
  const json* answer = Next(OpenRequest(path, access, share, disposition));
  if (answer == nullptr) return INVALID_HANDLE_VALUE;
  if (!answer->contains("handle")) {
    RecordedFailure(*answer);
    return INVALID_HANDLE_VALUE;
  }
  // The handle is just the recorded number; later requests carry it back to be compared.
  return reinterpret_cast<HANDLE>(answer->value("handle", std::uintptr_t{0}));
}

bool ReplayBackend::Close(HANDLE handle) {
  std::lock_guard guard(lock_);
  const json* answer = Next(CloseRequest(handle));
  if (answer == nullptr) return false;
  if (answer->value("ok", false)) return true;
  RecordedFailure(*answer);
  return false;
}

bool ReplayBackend::Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                            std::uint32_t outSize, std::uint32_t* bytesReturned) {
  std::lock_guard guard(lock_);
  *bytesReturned = 0;
  // The data buffer is looked up before anything is written, since a caller may pass one block as
  // both in and out, and filling out would then overwrite the address.
  const std::optional<DataBuffer> data = PassThroughData(code, in, inSize);
  const json* answer = Next(ControlRequest(handle, code, in, inSize, out, outSize));
  if (answer == nullptr) return false;
  auto* bytes = static_cast<std::uint8_t*>(out);
  // The block comes back as recorded, but for the data buffer's address,
  // which is this run's.
  if (bytes != nullptr) {
    constexpr std::size_t kHeader = sizeof(SCSI_PASS_THROUGH_DIRECT);
    // Both blocks must hold the whole structure, because the address is read from one and written
    // to the other.
    const bool passThrough = code == IOCTL_SCSI_PASS_THROUGH_DIRECT && in != nullptr && inSize >= kHeader &&
                             outSize >= kHeader;
    void* buffer = nullptr;
    if (passThrough)
      std::memcpy(&buffer, static_cast<const std::uint8_t*>(in) + offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer),
                  sizeof buffer);
    if (!Fill(*answer, "out", bytes, outSize)) return Damaged("its output bytes do not fit the buffer") != nullptr;
    if (passThrough) std::memcpy(bytes + offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer), &buffer, sizeof buffer);
  }
  if (data && data->in && !Fill(*answer, "data_in", data->bytes, data->length))
    return Damaged("its data bytes do not fit the data buffer") != nullptr;
  *bytesReturned = answer->value("bytes_returned", 0u);
  // Buffers and byte count are filled before this test, so a call recorded as failed still hands
  // back its output.
  if (answer->value("ok", false)) return true;
  RecordedFailure(*answer);
  return false;
}

std::uint32_t ReplayBackend::QueryDosDevices(char* buffer, std::uint32_t size) {
  std::lock_guard guard(lock_);
  const json* answer = Next(DosDevicesRequest(size));
  if (answer == nullptr) return 0;
  const std::uint32_t stored = answer->value("stored", 0u);
  if (stored == 0) {
    RecordedFailure(*answer);
    return 0;
  }
  // Fill is told only the stored length, so that length must first be checked against the caller's
  // room: 120 stored bytes for a buffer of 100 are refused.
  if (stored > size || !Fill(*answer, "listing", reinterpret_cast<std::uint8_t*>(buffer), stored)) {
    Damaged("its listing does not fit the buffer");
    return 0;
  }
  return stored;
}

std::uint32_t ReplayBackend::SetErrorMode(std::uint32_t mode) {
  std::lock_guard guard(lock_);
  const json* answer = Next(ErrorModeRequest(mode));
  return answer != nullptr ? answer->value("previous", 0u) : 0;
}

std::int32_t ReplayBackend::OpenRegistryKey(HKEY root, const char* path, std::uint32_t access, HKEY* key) {
  std::lock_guard guard(lock_);
  const json* answer = Next(RegistryOpenRequest(root, path, access));
  // Registry calls report errors through their result, so the divergence is returned as well as
  // set as the last error.
  if (answer == nullptr) return static_cast<std::int32_t>(kErrorReplayDiverged);
  const std::int32_t result = answer->value("result", static_cast<std::int32_t>(ERROR_GEN_FAILURE));
  if (result == static_cast<std::int32_t>(ERROR_SUCCESS))
    *key = reinterpret_cast<HKEY>(answer->value("handle", std::uintptr_t{0}));
  return result;
}

std::int32_t ReplayBackend::QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type, std::uint8_t* data,
                                               std::uint32_t* size) {
  std::lock_guard guard(lock_);
  // The room is saved first because *size is overwritten below. If the caller offers 256 bytes and
  // the recorded size is 12, the data must still be checked against 256.
  const std::uint32_t room = size != nullptr ? *size : 0;
  const json* answer = Next(RegistryQueryRequest(key, name, type, data, size));
  if (answer == nullptr) return static_cast<std::int32_t>(kErrorReplayDiverged);
  const std::int32_t result = answer->value("result", static_cast<std::int32_t>(ERROR_GEN_FAILURE));
  if (type != nullptr && answer->contains("type")) *type = answer->value("type", 0u);
  if (size != nullptr && answer->contains("size")) *size = answer->value("size", 0u);
  if (data != nullptr && answer->contains("data")) {
    const auto bytes = BytesFromHex(answer->value("data", ""));
    if (!bytes || bytes->size() > room) {
      Damaged("its value does not fit the buffer");
      return static_cast<std::int32_t>(kErrorReplayDiverged);
    }
    // Unlike Fill, this leaves the buffer's bytes beyond the value untouched.
    std::copy(bytes->begin(), bytes->end(), data);
  }
  return result;
}

std::int32_t ReplayBackend::CloseRegistryKey(HKEY key) {
  std::lock_guard guard(lock_);
  const json* answer = Next(RegistryCloseRequest(key));
  if (answer == nullptr) return static_cast<std::int32_t>(kErrorReplayDiverged);
  return answer->value("result", static_cast<std::int32_t>(ERROR_GEN_FAILURE));
}

}  // namespace quarnell::replay
