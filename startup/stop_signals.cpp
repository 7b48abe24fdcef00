#include "startup/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace quarnell {
namespace {

std::atomic<int> received{0};
std::atomic<int> wakeWrite{-1};  // the write end of the descriptor's pipe
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

// Fixed buffers: the handler may read them, never allocate.
char abruptRemove[4096];
char stoppingLine[256];
std::atomic<std::size_t> stoppingLength{0};

void OnStopSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  if (received.compare_exchange_strong(none, signal)) {
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, stoppingLine, stoppingLength.load());
    const int wake = wakeWrite.load();
    if (wake >= 0) {
      const char byte = static_cast<char>(signal);
      n = write(wake, &byte, 1);
    }
    errno = savedErrno;
    return;
  }
  // The second signal: the operator wants out now.
  if (abruptRemove[0] != '\0') unlink(abruptRemove);
  _exit(StopExitStatus(signal));
}

}  // namespace

void InstallStopSignals(const std::string& program) {
  const std::string line = "\n" + program + ": stopping after the command in flight (a second signal stops at once)\n";
  const std::size_t length = std::min(line.size(), sizeof stoppingLine);
  std::memcpy(stoppingLine, line.data(), length);
  stoppingLength = length;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  // No SA_RESTART: a wait on the console or a lock ends with EINTR, so the
  // run can see the signal and stop there.
  stop.sa_flags = 0;
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &stop, nullptr);
}

int StopSignal() { return received.load(); }

int StopSignalDescriptor() {
  static const int readEnd = [] {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    wakeWrite = ends[1];
    // A signal that came before the pipe was there is told now.
    if (const int signal = received.load()) {
      const char byte = static_cast<char>(signal);
      [[maybe_unused]] const ssize_t n = write(ends[1], &byte, 1);
    }
    return ends[0];
  }();
  return readEnd;
}

int StopExitStatus(int signal) { return 128 + signal; }

std::string StopSignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

void RemoveOnAbruptExit(const std::string& path) {
  // Cleared first so that a signal in between never sees half a path.
  abruptRemove[0] = '\0';
  if (path.size() >= sizeof abruptRemove) return;
  std::memcpy(abruptRemove + 1, path.c_str() + 1, path.size());  // the terminating zero included
  abruptRemove[0] = path.empty() ? '\0' : path[0];
}

}  // namespace quarnell
