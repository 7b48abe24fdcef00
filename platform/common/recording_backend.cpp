/*
 * Each override here follows one path: take the lock, describe the request as JSON, time the inner
 * backend's call, describe the outcome, and hand both to Write, which numbers the record and puts
 * it in the stream. The request is described before the inner call, since that call may write over
 * the caller's buffers. The mutex is held from the first step to the last, so records are numbered
 * in the order the inner backend saw the calls, and two calls through one recorder never overlap.
 * Start belongs before the calls to be recorded and Finish after them.
 */
#include "platform/common/recording_backend.h"

#include <algorithm>
#include <chrono>

#include "passthrough/device_failure.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "platform/common/call_record.h"

namespace quarnell {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// JSON has no pointer type, so a handle is recorded as its numeric value.
std::uintptr_t Id(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The steady clock is not moved by changes to the system time. The result is cut to whole
// microseconds: 1.9 us gives 1.
std::int64_t MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// A failed call's error, and what the host said about it, which the
// pass-through layer takes after the call: it is noted again for it.
void AddFailure(json& answer) {
  // The error is read before anything else here, as the calls that follow could change the
  // thread's last error.
  answer["error"] = GetLastError();
  std::string detail = TakeTransportDetail();
  if (!detail.empty()) answer["transport"] = detail;
  // The move comes last because it empties detail, which the answer had to copy first.
  NoteTransportDetail(std::move(detail));
}

}  // namespace

RecordingBackend::RecordingBackend(std::shared_ptr<PortBackend> inner) : inner_(std::move(inner)) {}

// The header goes out under the same lock as the opening, so no call's record can come before it.
// An empty or null run adds no "run" member.
bool RecordingBackend::Start(const std::string& path, const json& run, std::string& error) {
  std::lock_guard guard(lock_);
  if (!stream_.Open(path, "a recording", error)) return false;
  json header = RecordingHeader();
  if (!run.empty()) header["run"] = run;
  stream_.Write(header);
  return true;
}

// Waiting for the lock lets a call in progress write its record before the stream closes.
bool RecordingBackend::Finish(std::string& error) {
  std::lock_guard guard(lock_);
  return stream_.Close(error);
}

// The caller must already hold lock_, which is not recursive, so locking it again here would be an
// error. The first record gets seq 1.
void RecordingBackend::Write(json request, json answer, std::int64_t elapsedUs) {
  answer["elapsed_us"] = elapsedUs;
  request["seq"] = ++calls_;
  request["answer"] = std::move(answer);
  stream_.Write(request);
}

HANDLE RecordingBackend::Open(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
  std::lock_guard guard(lock_);
  json request = OpenRequest(path, access, share, disposition);
  // The clock starts after the request is built, so that the recorder's own JSON work is not
  // counted as the backend's time.
  const auto start = Clock::now();
  const HANDLE handle = inner_->Open(path, access, share, disposition);
  const std::int64_t elapsed = MicrosecondsSince(start);
  json answer;
  if (handle == INVALID_HANDLE_VALUE) {
    const std::uint32_t error = GetLastError();
    AddFailure(answer);
    SetLastError(error);
  } else {
    answer["handle"] = Id(handle);
  }
  Write(std::move(request), std::move(answer), elapsed);
  return handle;
}

bool RecordingBackend::Close(HANDLE handle) {
  std::lock_guard guard(lock_);
  json request = CloseRequest(handle);
  const auto start = Clock::now();
  const bool ok = inner_->Close(handle);
  const std::int64_t elapsed = MicrosecondsSince(start);
  json answer{{"ok", ok}};
  if (!ok) AddFailure(answer);
  Write(std::move(request), std::move(answer), elapsed);
  return ok;
}

bool RecordingBackend::Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                               std::uint32_t outSize, std::uint32_t* bytesReturned) {
  std::lock_guard guard(lock_);
  json request = ControlRequest(handle, code, in, inSize, out, outSize);
  // Found before the call, because a block used for both input and output can come back with
  // another transfer length.
  const std::optional<DataBuffer> data = PassThroughData(code, in, inSize);
  const auto start = Clock::now();
  const bool ok = inner_->Control(handle, code, in, inSize, out, outSize, bytesReturned);
  const std::int64_t elapsed = MicrosecondsSince(start);
  // Saved at once and set again after the record is written, since recording may itself change the
  // last error the caller goes on to read.
  const std::uint32_t error = ok ? ERROR_SUCCESS : GetLastError();
  // bytesReturned must not be null: it is read after failed calls too.
  json answer{{"ok", ok}, {"bytes_returned", *bytesReturned}};
  if (!ok) AddFailure(answer);
  // The whole output buffer, whatever the call says it returned: a caller
  // may read a status or sense the backend wrote into a failed call's block.
  if (out != nullptr) answer["out"] = TrimmedHexBytes(static_cast<const std::uint8_t*>(out), outSize);
  if (data && data->in) answer["data_in"] = TrimmedHexBytes(data->bytes, data->length);
  Write(std::move(request), std::move(answer), elapsed);
  SetLastError(error);
  return ok;
}

std::uint32_t RecordingBackend::QueryDosDevices(char* buffer, std::uint32_t size) {
  std::lock_guard guard(lock_);
  json request = DosDevicesRequest(size);
  const auto start = Clock::now();
  const std::uint32_t stored = inner_->QueryDosDevices(buffer, size);
  const std::int64_t elapsed = MicrosecondsSince(start);
  // Zero stored bytes means failure. A listing is several zero-terminated names in a row, so it is
  // kept as hex of its full length and not as one C string.
  const std::uint32_t error = stored == 0 ? GetLastError() : ERROR_SUCCESS;
  json answer{{"stored", stored}};
  if (stored == 0) AddFailure(answer);
  else answer["listing"] = HexBytes(reinterpret_cast<const std::uint8_t*>(buffer), stored);
  Write(std::move(request), std::move(answer), elapsed);
  SetLastError(error);
  return stored;
}

std::uint32_t RecordingBackend::SetErrorMode(std::uint32_t mode) {
  std::lock_guard guard(lock_);
  json request = ErrorModeRequest(mode);
  const auto start = Clock::now();
  const std::uint32_t previous = inner_->SetErrorMode(mode);
  Write(std::move(request), json{{"previous", previous}}, MicrosecondsSince(start));
  return previous;
}

std::int32_t RecordingBackend::OpenRegistryKey(HKEY root, const char* path, std::uint32_t access, HKEY* key) {
  std::lock_guard guard(lock_);
  json request = RegistryOpenRequest(root, path, access);
  const auto start = Clock::now();
  const std::int32_t result = inner_->OpenRegistryKey(root, path, access, key);
  json answer{{"result", result}};
  // Registry calls return their error instead of setting the last error. The key is read only on
  // success, as a failed call need not have set it.
  if (result == static_cast<std::int32_t>(ERROR_SUCCESS)) answer["handle"] = Id(*key);
  Write(std::move(request), std::move(answer), MicrosecondsSince(start));
  return result;
}

std::int32_t RecordingBackend::QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type,
                                                  std::uint8_t* data, std::uint32_t* size) {
  std::lock_guard guard(lock_);
  json request = RegistryQueryRequest(key, name, type, data, size);
  // The call replaces *size with the value's size, so the buffer's room has to be kept from
  // before.
  const std::uint32_t room = size != nullptr ? *size : 0;
  const auto start = Clock::now();
  const std::int32_t result = inner_->QueryRegistryValue(key, name, type, data, size);
  json answer{{"result", result}};
  if (type != nullptr) answer["type"] = *type;
  if (size != nullptr) answer["size"] = *size;
  // The smaller of room and size bounds the read: with room 64 and a value of 10 bytes, 10 are
  // recorded. A query with no data buffer records just its result, type and size.
  if (data != nullptr && size != nullptr && result == static_cast<std::int32_t>(ERROR_SUCCESS))
    answer["data"] = HexBytes(data, std::min(room, *size));
  Write(std::move(request), std::move(answer), MicrosecondsSince(start));
  return result;
}

std::int32_t RecordingBackend::CloseRegistryKey(HKEY key) {
  std::lock_guard guard(lock_);
  json request = RegistryCloseRequest(key);
  const auto start = Clock::now();
  const std::int32_t result = inner_->CloseRegistryKey(key);
  Write(std::move(request), json{{"result", result}}, MicrosecondsSince(start));
  return result;
}

}  // namespace quarnell
