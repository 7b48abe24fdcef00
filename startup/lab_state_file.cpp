#include "startup/lab_state_file.h"

#include <cerrno>
#include <ctime>

#include "os/os_files.h"
#include "platform/common/bounded_file.h"
#include "platform/lab/json_once.h"
#include "startup/stop_signals.h"

namespace quarnell {
namespace {

std::string Why() { return os::ErrorText(errno); }

}  // namespace

LabStateFile::~LabStateFile() {
  if (tempFd_ >= 0) {
    os::CloseFile(tempFd_);
    os::RemoveFile(temporary_);
  }
  if (lockFd_ >= 0) os::CloseFile(lockFd_);  // releases the lock
}

bool LabStateFile::Open(const std::string& path, std::string& error, const std::function<void()>& waiting) {
  switch (BeginOpen(path, error)) {
    case Lock::Failed: return false;
    case Lock::Busy:
      if (waiting) waiting();
      if (!WaitForLock(error)) return false;
      break;
    case Lock::Held: break;
  }
  return FinishOpen(error);
}

LabStateFile::Lock LabStateFile::BeginOpen(const std::string& path, std::string& error) {
  path_ = path;
  // A path that names something other than a regular file is refused before
  // a lock file is made beside it.
  const os::PathKind kind = os::KindOfPath(path);
  if (kind == os::PathKind::Unreadable) {
    error = "lab state file " + path + " refused: it cannot be examined: " + Why();
    faultStatus_ = kExitNoInput;
    return Lock::Failed;
  }
  if (kind == os::PathKind::Other) {
    std::string text, why;
    ReadBoundedTextFile(path, kMaxTextFileBytes, text, why);
    error = "lab state file " + path + " refused: it " + why;
    faultStatus_ = kExitNoInput;
    return Lock::Failed;
  }
  const std::string lockPath = path + ".lock";
  lockFd_ = os::OpenLockFile(lockPath);
  if (lockFd_ < 0) {
    error = "cannot lock the lab state " + path + " (" + lockPath + "): " + Why();
    faultStatus_ = kExitCannotCreate;
    return Lock::Failed;
  }
  return TryLock(error);
}

LabStateFile::Lock LabStateFile::TryLock(std::string& error) {
  switch (os::TryLockFile(lockFd_)) {
    case os::LockTry::Taken: return Lock::Held;
    case os::LockTry::Held: return Lock::Busy;
    case os::LockTry::Failed: break;
  }
  error = "cannot lock the lab state " + path_ + ": " + Why();
  faultStatus_ = kExitCannotCreate;
  return Lock::Failed;
}

// The lock is tried at short intervals rather than waited for in flock: a
// stop signal that comes just before a blocking flock would not interrupt
// it, and the wait would need a second signal to end.
bool LabStateFile::WaitForLock(std::string& error) {
  for (;;) {
    switch (TryLock(error)) {
      case Lock::Held: return true;
      case Lock::Failed: return false;
      case Lock::Busy: break;
    }
    if (const int signal = StopSignal()) {
      error = "stopped by " + StopSignalName(signal) + " while waiting for the lab state " + path_ +
              "; nothing was read or written";
      return false;
    }
    const timespec pause{0, 50'000'000};
    nanosleep(&pause, nullptr);  // a signal ends it early
  }
}

bool LabStateFile::FinishOpen(std::string& error) {
  const std::string& path = path_;
  std::string text, why;
  switch (ReadBoundedTextFile(path, kMaxTextFileBytes, text, why)) {
    case FileRead::Missing: saved_ = nullptr; break;
    case FileRead::Refused:
      error = "lab state file " + path + " refused: it " + why;
      faultStatus_ = RefusedInputStatus(path);
      return false;
    case FileRead::Read:
      if (auto parsed = lab::ParseJsonOnce(text, why)) {
        saved_ = std::move(*parsed);
      } else {
        error = "lab state file " + path + " refused: " + why;
        faultStatus_ = kExitDataRefused;
        return false;
      }
      break;
  }

  // The state is written to a file of its own beside the target and renamed
  // over it; made now, so that a directory that takes no files stops the run
  // before it sends anything.
  tempFd_ = os::MakeFileBeside(path, temporary_);
  if (tempFd_ < 0) {
    error = "cannot write the lab state beside " + path + ": " + Why();
    faultStatus_ = kExitCannotCreate;
    return false;
  }
  return true;
}

bool LabStateFile::Save(const nlohmann::json& state, std::string& error) {
  if (tempFd_ < 0) {
    error = "the lab state " + path_ + " was not opened for writing";
    return false;
  }
  const std::string text = state.dump(2) + "\n";
  const bool written = os::WriteAll(tempFd_, text.data(), text.size()) && os::SyncFile(tempFd_);
  const std::string writeError = written ? std::string() : Why();
  const bool closed = os::CloseFile(tempFd_);
  tempFd_ = -1;
  if (!written || !closed) {
    error = "cannot write the lab state to " + temporary_ + ": " + (written ? Why() : writeError);
    os::RemoveFile(temporary_);
    return false;
  }
  if (!os::RenameOver(temporary_, path_)) {
    error = "cannot replace the lab state " + path_ + ": " + Why();
    os::RemoveFile(temporary_);
    return false;
  }
  return true;
}

}  // namespace quarnell
