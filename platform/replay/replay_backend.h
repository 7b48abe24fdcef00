// The replay backend: a recorded session (docs/recording.md) answering the
// same calls again, in order, with the recorded answers: the output and data
// bytes, status and sense, errors and the host's word on them. Each call is
// compared with the recorded one first; the first that differs (another
// call, another handle, another CDB, other data) and every call after it
// fail with kErrorReplayDiverged, and Divergence() says where, so that a run
// that no longer does what the recorded run did is never answered as if it
// did. The recorded timing is not waited out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "passthrough/port_backend.h"

namespace quarnell::replay {

class ReplayBackend : public PortBackend {
 public:
  // The recording in the file at path, or in text; null, with error set,
  // when it is not one.
  static std::shared_ptr<ReplayBackend> Load(const std::string& path, std::string& error);
  static std::shared_ptr<ReplayBackend> FromText(const std::string& text, std::string& error);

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

  // Where the run left the recording, in a sentence; empty while it follows
  // it. Once the run is over, calls the recording holds beyond the last one
  // the run made count as a divergence too.
  std::string Divergence() const;
  std::string DivergenceAtEnd() const;
  // What the recorder noted about the recorded run ("run" in the header).
  const nlohmann::json& RecordedRun() const { return run_; }

 private:
  ReplayBackend(std::vector<nlohmann::json> calls, nlohmann::json run);
  // The recorded answer to the run's request, or null after a divergence
  // (the last error then set).
  const nlohmann::json* Next(const nlohmann::json& request);
  const nlohmann::json* Damaged(const std::string& why);

  mutable std::mutex lock_;
  std::vector<nlohmann::json> calls_;
  std::size_t next_ = 0;
  std::string divergence_;
  nlohmann::json run_;
};

}  // namespace quarnell::replay
