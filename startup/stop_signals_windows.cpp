// The stop signals on Windows: the console's control events. Ctrl+C is
// SIGINT, Ctrl+Break SIGTERM and the console window's closing, a logoff and
// a shutdown SIGHUP, with the numbers and exit statuses they have elsewhere;
// a write to a closed pipe fails there without a signal.
//
// The system ends the process as soon as the handler of a closing console,
// a logoff or a shutdown returns. So that handler raises the stop and then
// holds on, while the run stops after the block in flight, cancels the
// download, saves its state and records itself, and ends the process on its
// own, which ends this thread with it and keeps the run's exit status. The
// hold is bounded below the time the system allows a handler before it
// ends the process anyway (about 5 s); a run that has not ended by then is
// ended as a second signal ends it, so that it leaves no temporary file.
// Ctrl+C and Ctrl+Break leave the process running: their handler returns
// at once.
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

// The hold of a closing console, a logoff or a shutdown.
constexpr DWORD kEndingHoldMs = 4500;

std::atomic<int> received{0};
// Fixed buffers: the handler may read them, never allocate.
char abruptRemove[4096];
char stoppingLine[256];
std::atomic<std::size_t> stoppingLength{0};

[[noreturn]] void EndAtOnce(int signal) {
  if (abruptRemove[0] != '\0') DeleteFileA(abruptRemove);
  ExitProcess(static_cast<UINT>(StopExitStatus(signal)));
}

}  // namespace

int ConsoleControlEvent(unsigned long event) {
  int signal = 0;
  bool ending = false;  // the system ends the process once this returns
  switch (event) {
    case CTRL_C_EVENT: signal = kSigInt; break;
    case CTRL_BREAK_EVENT: signal = kSigTerm; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal = kSigHup;
      ending = true;
      break;
    default: return FALSE;
  }
  int none = 0;
  const bool first = received.compare_exchange_strong(none, signal);
  if (first) _write(2, stoppingLine, static_cast<unsigned>(stoppingLength.load()));
  if (ending) {
    // Also after a Ctrl+C whose stop is under way: returning, or ending at
    // once, would cut off what that stop is finishing.
    Sleep(kEndingHoldMs);
    EndAtOnce(received.load());
  }
  if (first) return TRUE;
  EndAtOnce(signal);  // a second Ctrl+C or Ctrl+Break: the operator wants out now
}

namespace {

BOOL WINAPI OnControlEvent(DWORD event) { return ConsoleControlEvent(event); }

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
