// The stop signals on Windows: the console's control events. Ctrl+C is
// SIGINT, Ctrl+Break SIGTERM and the console window's closing SIGHUP, with
// the numbers and exit statuses they have elsewhere; a write to a closed
// pipe fails there without a signal.
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "startup/stop_signals.h"

namespace quarnell {
namespace {

constexpr int kSigHup = 1, kSigInt = 2, kSigTerm = 15;

std::atomic<int> received{0};
// Fixed buffers: the handler may read them, never allocate.
char abruptRemove[4096];
char stoppingLine[256];
std::atomic<std::size_t> stoppingLength{0};

BOOL WINAPI OnControlEvent(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT: signal = kSigInt; break;
    case CTRL_BREAK_EVENT: signal = kSigTerm; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: signal = kSigHup; break;
    default: return FALSE;
  }
  int none = 0;
  if (received.compare_exchange_strong(none, signal)) {
    _write(2, stoppingLine, static_cast<unsigned>(stoppingLength.load()));
    return TRUE;
  }
  if (abruptRemove[0] != '\0') DeleteFileA(abruptRemove);
  ExitProcess(static_cast<UINT>(StopExitStatus(signal)));
}

}  // namespace

void InstallStopSignals(const std::string& program) {
  const std::string line = "\n" + program + ": stopping after the command in flight (a second signal stops at once)\n";
  const std::size_t length = std::min(line.size(), sizeof stoppingLine);
  std::memcpy(stoppingLine, line.data(), length);
  stoppingLength = length;
  SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

int StopSignal() { return received.load(); }

// The control events come on a thread of their own, not into a wait: there
// is no descriptor to wake an event loop with; a loop asks StopSignal().
int StopSignalDescriptor() { return -1; }

int StopExitStatus(int signal) { return 128 + signal; }

std::string StopSignalName(int signal) {
  switch (signal) {
    case kSigInt: return "SIGINT";
    case kSigTerm: return "SIGTERM";
    case kSigHup: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

void RemoveOnAbruptExit(const std::string& path) {
  abruptRemove[0] = '\0';
  if (path.size() >= sizeof abruptRemove) return;
  std::memcpy(abruptRemove + 1, path.c_str() + 1, path.size());
  abruptRemove[0] = path.empty() ? '\0' : path[0];
}

}  // namespace quarnell
