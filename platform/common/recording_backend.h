// A recorder around any backend: every call goes on to the backend it wraps,
// and the call, with everything it asked and everything it got back, is
// written to a recording (call_record.h) as it is made, so that a run that
// is killed leaves every call it made. A replay of the recording answers the
// same calls the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "passthrough/port_backend.h"
#include "platform/common/json_line_stream.h"

namespace quarnell {

class RecordingBackend : public PortBackend {
 public:
  explicit RecordingBackend(std::shared_ptr<PortBackend> inner);

  // Starts the recording in the file at path, its header carrying run (what
  // a replay needs to know about the recorded run besides its calls); false,
  // with error set, when it cannot be opened. Finish reports a failed write.
  bool Start(const std::string& path, const nlohmann::json& run, std::string& error);
  bool Finish(std::string& error);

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

 private:
  void Write(nlohmann::json request, nlohmann::json answer, std::int64_t elapsedUs);

  std::shared_ptr<PortBackend> inner_;
  std::mutex lock_;
  JsonLineStream stream_;
  std::uint64_t calls_ = 0;
};

}  // namespace quarnell
