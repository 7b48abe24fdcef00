// A journal of port calls around any backend: each call goes on to the
// backend it wraps and leaves one record, in order, of what it named and
// how it ended. A pass-through's record shows its CDB, direction, lengths,
// status and sense as the request block holds them; what only the backend
// knows (the device a handle names, the address a command went to, why a
// request was refused, a delay) comes from its call notes. Records can also
// go out to a file as they are made (one JSON line each, one write each), so
// that a run that is killed leaves every record.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "passthrough/port_backend.h"
#include "platform/common/call_notes.h"
#include "platform/common/json_line_stream.h"

namespace quarnell {

class JournalBackend : public PortBackend {
 public:
  explicit JournalBackend(std::shared_ptr<PortBackend> inner);
  JournalBackend(const JournalBackend&) = delete;
  JournalBackend& operator=(const JournalBackend&) = delete;

  HANDLE Open(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) override;
  bool Close(HANDLE handle) override;
  bool Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
               std::uint32_t outSize, std::uint32_t* bytesReturned) override;
  std::uint32_t QueryDosDevices(char* buffer, std::uint32_t size) override;
  std::uint32_t SetErrorMode(std::uint32_t mode) override;
  std::int32_t OpenRegistryKey(HKEY root, const char* path, std::uint32_t access, HKEY* key) override;
  std::int32_t QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* size) override;
  std::int32_t CloseRegistryKey(HKEY key) override;

  // The records so far ("seq" counts from 1).
  std::vector<nlohmann::json> Records() const;
  // One JSON object a line.
  void WriteJsonLines(std::ostream& out) const;
  // From now on each record is also written to the file at path, the
  // records so far first; false, with error set, when it cannot be opened.
  bool StreamTo(const std::string& path, std::string& error);
  // Closes the stream; false, with why set, when a write to it failed.
  bool CloseStream(std::string& why);

 private:
  void Add(nlohmann::json record);

  // The backends below note their calls only while a journal takes the notes.
  CallNotesTaker notesTaken_;
  std::shared_ptr<PortBackend> inner_;
  mutable std::mutex lock_;
  std::vector<nlohmann::json> records_;
  JsonLineStream stream_;
};

}  // namespace quarnell
