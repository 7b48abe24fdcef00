#include "cli/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace quarnell {
namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

// A fixed buffer: the handler may read it, never allocate.
char abruptRemove[4096];

void OnStopSignal(int signal) {
  int none = 0;
  if (received.compare_exchange_strong(none, signal)) {
    static const char kSaid[] =
        "\nquarnell-cli: stopping after the command in flight (a second signal stops at once)\n";
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
    return;
  }
  // The second signal: the operator wants out now.
  if (abruptRemove[0] != '\0') unlink(abruptRemove);
  _exit(StopExitStatus(signal));
}

}  // namespace

void InstallStopSignals() {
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
