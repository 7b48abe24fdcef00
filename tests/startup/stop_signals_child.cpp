// A run for the Windows stop-signal tests. It installs the stop signals and
// has the console's control events delivered as the system delivers them:
// one after another on a thread of their own, and, once the handler of a
// closing console, a logoff or a shutdown returns, the process ended as the
// system ends it (exit status STATUS_CONTROL_C_EXIT). When the stop comes,
// the run finishes its block in flight and saves its state by renaming
// TEMPORARY to SAVED, as a run does, then exits with the stop's status; a
// "stuck" run never finishes.
//   stop_signals_child EVENTS TEMPORARY SAVED [stuck]
// EVENTS: c Ctrl+C, b Ctrl+Break, x the console closing, l logoff,
// s shutdown.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "startup/stop_signals.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: stop_signals_child EVENTS TEMPORARY SAVED [stuck]\n");
    return 2;
  }
  const std::string events = argv[1], temporary = argv[2], saved = argv[3];
  const bool stuck = argc > 4 && std::string(argv[4]) == "stuck";
  quarnell::InstallStopSignals("stop_signals_child");
  quarnell::RemoveOnAbruptExit(temporary);

  std::atomic<bool> lastStarted{false}, lastReturned{false};
  std::thread system([&] {
    for (std::size_t k = 0; k < events.size(); ++k) {
      const char e = events[k];
      const DWORD event = e == 'c' ? CTRL_C_EVENT : e == 'b' ? CTRL_BREAK_EVENT : e == 'x' ? CTRL_CLOSE_EVENT
                          : e == 'l' ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT;
      if (k + 1 == events.size()) lastStarted = true;
      quarnell::ConsoleControlEvent(event);
      if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ExitProcess(0xC000013A);
    }
    lastReturned = true;
  });
  system.detach();

  while (quarnell::StopSignal() == 0) Sleep(1);
  if (stuck) Sleep(INFINITE);
  // Every event is on its way; one that leaves the process running has
  // been handled before the run ends.
  while (!lastStarted) Sleep(1);
  const char last = events.back();
  if (last == 'c' || last == 'b')
    while (!lastReturned) Sleep(1);
  Sleep(300);  // the block in flight
  if (!MoveFileExA(temporary.c_str(), saved.c_str(), MOVEFILE_REPLACE_EXISTING)) return 3;
  return quarnell::StopExitStatus(quarnell::StopSignal());
}
