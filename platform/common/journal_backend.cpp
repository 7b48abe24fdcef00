/*
 * Wraps another backend: the port calls go on to inner_, and each leaves one JSON record of what
 * was asked and how it ended, while the caller gets the inner result unchanged. For open, close,
 * control and the device list, the thread's notes are emptied before the call and merged into the
 * record after it. Add numbers the records, writes them to stream_ and keeps them in records_,
 * both under lock_, so that a stream opened late can still begin with the earlier calls.
 */
#include "platform/common/journal_backend.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "passthrough/alloc.h"
#include "passthrough/hex_dash.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "passthrough/port_structs.h"
#include "passthrough/sense_text.h"
#include "platform/common/call_notes.h"

namespace quarnell {
namespace {

using nlohmann::json;

std::uintptr_t Id(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The field holds a string for an error with a known name and a number for any other, so whoever
// reads the journal must accept both.
json ErrorJson(std::uint32_t error) {
  const char* name = ErrorName(error);
  return name ? json(name) : json(error);
}

json CodeJson(std::uint32_t code) {
  const char* name = ControlCodeName(code);
  return name ? json(name) : json(code);
}

std::string HexDash(const std::uint8_t* bytes, std::size_t length) {
  char* text = FormatHexDash(bytes, length);
  std::string result = text != nullptr ? text : "";
  SafeFree(text);
  return result;
}

// The request a direct pass-through names, read from its block before the call.
void DescribeRequest(const SCSI_PASS_THROUGH_DIRECT& spt, json& record) {
  // Cdb holds 16 bytes, so a larger length in the caller's block is cut to that.
  record["cdb"] = HexDash(spt.Cdb, std::min<std::uint8_t>(spt.CdbLength, 16));
  record["direction"] = spt.DataIn == SCSI_IOCTL_DATA_IN    ? "in"
                        : spt.DataIn == SCSI_IOCTL_DATA_OUT ? "out"
                                                            : "none";
  record["transfer_length"] = spt.DataTransferLength;
  record["timeout"] = spt.TimeOutValue;
}

// The answer the block holds after the call: the status and the sense (by
// its key and codes where they can be read, any other shape as bytes),
// within the sense area the caller gave. The sense is as long as reported,
// unless the backend notes that it wrote another number of bytes.
void DescribeAnswer(const std::uint8_t* block, std::uint8_t senseRoom, std::optional<std::uint8_t> senseWritten,
                    json& record) {
  SCSI_PASS_THROUGH_DIRECT done;
  std::memcpy(&done, block, sizeof done);
  record["status"] = done.ScsiStatus;
  // Takes the backend's noted count, or else the reported length, but never more than the caller's
  // room. With 32 reported, room for 18 and no note, 18 bytes are read; with a note of 8, only 8.
  const std::size_t length = std::min(senseWritten.value_or(done.SenseInfoLength), senseRoom);
  if (length == 0) return;
  record["sense_length"] = done.SenseInfoLength;
  // The sense offset counts from the start of the block, not from the end of the structure.
  const std::uint8_t* sense = block + done.SenseInfoOffset;
  if (const auto fields = ParseSense(sense, length); fields && fields->hasCodes) {
    record["sense_key"] = fields->key;
    record["asc"] = fields->asc;
    record["ascq"] = fields->ascq;
  } else {
    record["sense"] = HexDash(sense, length);
  }
}

}  // namespace

JournalBackend::JournalBackend(std::shared_ptr<PortBackend> inner) : inner_(std::move(inner)) {}

HANDLE JournalBackend::Open(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) {
  json record{{"call", "open"}, {"path", path}, {"access", access}};
  // Drops what earlier calls on this thread left behind; the registry calls, for one, take no
  // notes. Without this such notes would land in this record.
  TakeCallNotes();
  const HANDLE handle = inner_->Open(path, access, share, disposition);
  record.update(TakeCallNotes());
  record["ok"] = handle != INVALID_HANDLE_VALUE;
  if (handle != INVALID_HANDLE_VALUE)
    record["handle"] = Id(handle);
  else
    record["error"] = ErrorJson(GetLastError());
  Add(std::move(record));
  return handle;
}

bool JournalBackend::Close(HANDLE handle) {
  json record{{"call", "close"}, {"handle", Id(handle)}};
  TakeCallNotes();
  const bool ok = inner_->Close(handle);
  record.update(TakeCallNotes());
  record["ok"] = ok;
  if (!ok) record["error"] = ErrorJson(GetLastError());
  Add(std::move(record));
  return ok;
}

bool JournalBackend::Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                             std::uint32_t outSize, std::uint32_t* bytesReturned) {
  json record{{"call", "control"}, {"handle", Id(handle)}, {"code", CodeJson(code)}};
  constexpr std::uint32_t kHeader = sizeof(SCSI_PASS_THROUGH_DIRECT);
  // Both buffers must hold the whole structure, because the request is read from in and the answer
  // from out.
  const bool passThrough = code == IOCTL_SCSI_PASS_THROUGH_DIRECT && in != nullptr && out != nullptr &&
                           inSize >= kHeader && outSize >= kHeader;
  SCSI_PASS_THROUGH_DIRECT request{};
  if (passThrough) {
    // Copied before the call, since in and out may be the same buffer and the answer would then
    // overwrite the request. The sense length asked for is needed afterwards as the limit on what
    // may be read.
    std::memcpy(&request, in, kHeader);
    DescribeRequest(request, record);
  }
  TakeCallNotes();
  const bool ok = inner_->Control(handle, code, in, inSize, out, outSize, bytesReturned);
  // Read at once, before the notes and the JSON work below can change the thread's last error.
  const std::uint32_t error = ok ? ERROR_SUCCESS : GetLastError();
  json notes = TakeCallNotes();
  // These two notes only tell this method how to read the block, so they are taken out before the
  // rest is merged into the record.
  const bool statusWritten = notes.value("status_written", false);
  std::optional<std::uint8_t> senseWritten;
  if (notes.contains("sense_written")) senseWritten = notes["sense_written"].get<std::uint8_t>();
  notes.erase("status_written");
  notes.erase("sense_written");
  record.update(notes);
  // After a failed call the block is read as an answer only if the backend notes that it wrote a
  // status there. The transferred length is recorded for successful calls alone.
  if (passThrough && (ok || statusWritten)) {
    DescribeAnswer(static_cast<const std::uint8_t*>(out), request.SenseInfoLength, senseWritten, record);
    if (ok) {
      SCSI_PASS_THROUGH_DIRECT done;
      std::memcpy(&done, out, kHeader);
      record["transferred"] = done.DataTransferLength;
    }
  }
  record["ok"] = ok;
  if (!ok) record["error"] = ErrorJson(error);
  Add(std::move(record));
  // Gives the caller the last error of the inner call, whatever the journalling did to it in
  // between.
  SetLastError(error);
  return ok;
}

std::uint32_t JournalBackend::QueryDosDevices(char* buffer, std::uint32_t size) {
  json record{{"call", "query_dos_devices"}, {"size", size}};
  TakeCallNotes();
  const std::uint32_t stored = inner_->QueryDosDevices(buffer, size);
  // A stored count of 0 is the sign of failure, and only then does the last error mean anything.
  const std::uint32_t error = stored == 0 ? GetLastError() : ERROR_SUCCESS;
  record.update(TakeCallNotes());
  record["ok"] = stored != 0;
  if (stored == 0) {
    record["error"] = ErrorJson(error);
  } else {
    std::size_t names = 0;
    // Steps from name to name until the empty one that ends the list. For "a", "bc" and the empty
    // name, 6 characters in all, i goes 0, 2, 5 and stops there with 2 names counted.
    for (std::uint32_t i = 0; i < stored && buffer[i] != '\0'; i += static_cast<std::uint32_t>(std::strlen(buffer + i)) + 1)
      ++names;
    record["names"] = names;
  }
  Add(std::move(record));
  SetLastError(error);
  return stored;
}

std::uint32_t JournalBackend::SetErrorMode(std::uint32_t mode) {
  const std::uint32_t previous = inner_->SetErrorMode(mode);
  Add(json{{"call", "set_error_mode"}, {"mode", mode}, {"previous", previous}});
  return previous;
}

std::int32_t JournalBackend::OpenRegistryKey(HKEY root, const char* path, std::uint32_t access, HKEY* key) {
  json record{{"call", "reg_open"}, {"key", path}, {"access", access}};
  // Registry calls return their error code as the result, so the record is made from that and not
  // from the last error.
  const std::int32_t result = inner_->OpenRegistryKey(root, path, access, key);
  record["ok"] = result == static_cast<std::int32_t>(ERROR_SUCCESS);
  // The key is read only after success; on failure the caller's variable need not have been set.
  if (record["ok"] == true)
    record["handle"] = Id(*key);
  else
    record["error"] = ErrorJson(static_cast<std::uint32_t>(result));
  Add(std::move(record));
  return result;
}

std::int32_t JournalBackend::QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type, std::uint8_t* data,
                                                std::uint32_t* size) {
  // A null name is recorded as empty text; in the Windows registry both ask for the key's default
  // value.
  json record{{"call", "reg_query"}, {"handle", Id(key)}, {"value", name ? name : ""}};
  const std::int32_t result = inner_->QueryRegistryValue(key, name, type, data, size);
  record["ok"] = result == static_cast<std::int32_t>(ERROR_SUCCESS);
  if (result != static_cast<std::int32_t>(ERROR_SUCCESS)) record["error"] = ErrorJson(static_cast<std::uint32_t>(result));
  Add(std::move(record));
  return result;
}

std::int32_t JournalBackend::CloseRegistryKey(HKEY key) {
  const std::int32_t result = inner_->CloseRegistryKey(key);
  Add(json{{"call", "reg_close"}, {"handle", Id(key)}, {"ok", result == static_cast<std::int32_t>(ERROR_SUCCESS)}});
  return result;
}

void JournalBackend::Add(json record) {
  // One lock covers the numbering, the write and the append, so the numbers run from 1 without
  // gaps and in the same order in the stream and in memory. They follow the order in which calls
  // reach this point: of two overlapping calls, the one that began first may get the higher
  // number.
  std::lock_guard guard(lock_);
  record["seq"] = records_.size() + 1;
  stream_.Write(record);
  records_.push_back(std::move(record));
}

std::vector<json> JournalBackend::Records() const {
  std::lock_guard guard(lock_);
  // Returns a copy, which the caller can walk while other threads go on adding records.
  return records_;
}

void JournalBackend::WriteJsonLines(std::ostream& out) const {
  // Works on the copy, so a slow output does not hold up calls that are adding records.
  for (const auto& record : Records()) out << JsonLine(record);
}

bool JournalBackend::StreamTo(const std::string& path, std::string& error) {
  // Holding the lock that Add takes keeps new records out until the earlier ones are written. With
  // 3 records so far the stream gets 1 to 3 here, and the next call adds 4.
  std::lock_guard guard(lock_);
  if (!stream_.Open(path, "a journal", error)) return false;
  for (const auto& record : records_) stream_.Write(record);
  return true;
}

// Waits for a record that is being written. The records in memory stay, so Records still returns
// them after the stream is closed.
bool JournalBackend::CloseStream(std::string& why) {
  std::lock_guard guard(lock_);
  return stream_.Close(why);
}

}  // namespace quarnell
