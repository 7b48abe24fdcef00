#include "startup/lab_state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/common/bounded_file.h"
#include "platform/lab/json_once.h"
#include "startup/stop_signals.h"

namespace quarnell {
namespace {

std::string Why() { return std::strerror(errno); }

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

LabStateFile::~LabStateFile() {
  if (tempFd_ >= 0) {
    close(tempFd_);
    unlink(temporary_.c_str());
  }
  if (lockFd_ >= 0) close(lockFd_);  // releases the lock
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
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 && errno != ENOENT) {
    error = "lab state file " + path + " refused: it cannot be examined: " + Why();
    faultStatus_ = kExitNoInput;
    return Lock::Failed;
  }
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    std::string text, why;
    ReadBoundedTextFile(path, kMaxTextFileBytes, text, why);
    error = "lab state file " + path + " refused: it " + why;
    faultStatus_ = kExitNoInput;
    return Lock::Failed;
  }
  const std::string lockPath = path + ".lock";
  lockFd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (lockFd_ < 0) {
    error = "cannot lock the lab state " + path + " (" + lockPath + "): " + Why();
    faultStatus_ = kExitCannotCreate;
    return Lock::Failed;
  }
  return TryLock(error);
}

LabStateFile::Lock LabStateFile::TryLock(std::string& error) {
  if (flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return Lock::Held;
  if (errno == EWOULDBLOCK || errno == EINTR) return Lock::Busy;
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
  std::vector<char> name(path.begin(), path.end());
  for (char c : std::string(".XXXXXX")) name.push_back(c);
  name.push_back('\0');
  tempFd_ = mkostemp(name.data(), O_CLOEXEC);
  if (tempFd_ < 0) {
    error = "cannot write the lab state beside " + path + ": " + Why();
    faultStatus_ = kExitCannotCreate;
    return false;
  }
  temporary_ = name.data();
  struct stat old {};
  fchmod(tempFd_, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : CreationMode());
  return true;
}

bool LabStateFile::Save(const nlohmann::json& state, std::string& error) {
  if (tempFd_ < 0) {
    error = "the lab state " + path_ + " was not opened for writing";
    return false;
  }
  const bool written = WriteAll(tempFd_, state.dump(2) + "\n") && fsync(tempFd_) == 0;
  const std::string writeError = written ? std::string() : Why();
  const bool closed = close(tempFd_) == 0;
  tempFd_ = -1;
  if (!written || !closed) {
    error = "cannot write the lab state to " + temporary_ + ": " + (written ? Why() : writeError);
    unlink(temporary_.c_str());
    return false;
  }
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = "cannot replace the lab state " + path_ + ": " + Why();
    unlink(temporary_.c_str());
    return false;
  }
  return true;
}

}  // namespace quarnell
