// A lab state file shared by runs: the read-modify-write of one run never
// loses another's update. Open takes an exclusive lock (flock on FILE.lock
// beside it) that the run holds until it ends, reads the saved state, and
// creates the uniquely named temporary file the new state will be written
// to, so that a state that cannot be written is known before any command
// is sent. Save writes that file and renames it over the state.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "startup/exit_status.h"

namespace quarnell {

class LabStateFile {
 public:
  LabStateFile() = default;
  ~LabStateFile();  // removes an unsaved temporary file and releases the lock
  LabStateFile(const LabStateFile&) = delete;
  LabStateFile& operator=(const LabStateFile&) = delete;

  // False, with error set, when the state cannot be locked, read or written.
  // waiting is called once when another run holds the lock; Open then
  // waits for it.
  bool Open(const std::string& path, std::string& error, const std::function<void()>& waiting = {});

  // Open in steps, for a caller that waits for the lock in its own way (a
  // window that says so): BeginOpen refuses a path that is not a regular
  // file and takes the lock when it is free; while another run holds it,
  // TryLock takes it when it has become free, and WaitForLock waits for it.
  // A wait (here and in Open) gives up, with error set and nothing read or
  // written, once a stop signal has been received (startup/stop_signals.h).
  // FinishOpen then reads the saved state and makes the temporary file.
  enum class Lock { Held, Busy, Failed };
  Lock BeginOpen(const std::string& path, std::string& error);
  Lock TryLock(std::string& error);
  bool WaitForLock(std::string& error);
  bool FinishOpen(std::string& error);
  const std::string& Path() const { return path_; }
  // The file the new state is written to before it is renamed over Path()
  // (empty when there is none).
  const std::string& TemporaryPath() const { return temporary_; }
  // The exit status for the last failure: the state file is missing a
  // regular file's nature or unreadable (kExitNoInput), its text is refused
  // (kExitDataRefused), or the lock or the new state cannot be made beside
  // it (kExitCannotCreate).
  int FaultStatus() const { return faultStatus_; }
  // The saved state; null when there was none.
  const nlohmann::json& Saved() const { return saved_; }
  // Writes the state; false, with error set, on failure. The previous state
  // stays whole until the new one is complete.
  bool Save(const nlohmann::json& state, std::string& error);

 private:
  std::string path_, temporary_;
  int lockFd_ = -1, tempFd_ = -1;
  int faultStatus_ = 0;
  nlohmann::json saved_;
};

}  // namespace quarnell
