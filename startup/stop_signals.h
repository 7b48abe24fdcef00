// What a program does when it is told to stop (SIGINT, SIGTERM, SIGHUP) and
// when its standard output goes away (SIGPIPE).
//
// The first stop signal is only noted: the run stops at the next safe point
// (after the block in flight, with the download cancelled; before the next
// controller), saves its state, records the run as cancelled and exits
// 128 + the signal's number. A wait for another run's lock ends at it too.
// A second stop signal exits at once, removing the temporary file the state
// would have been written through. SIGPIPE is ignored: a result that cannot
// be written is an error of its own, found when the results are written,
// after the run has been finished.
#pragma once

#include <string>

namespace quarnell {

// Installs the handlers; call once, early in main. program names the
// program in the line the first signal prints.
void InstallStopSignals(const std::string& program);
// The first stop signal received (SIGINT, SIGTERM or SIGHUP), 0 while none was.
int StopSignal();
// A descriptor that becomes readable once the first stop signal has been
// received, for an event loop to wait on (the handler does nothing else
// there); -1 when it cannot be made. Made on the first call, after
// InstallStopSignals.
int StopSignalDescriptor();
// The exit status for a stop by that signal: 128 + its number.
int StopExitStatus(int signal);
// "SIGINT", "SIGTERM" or "SIGHUP".
std::string StopSignalName(int signal);
// A file removed when a second signal ends the process at once (the state's
// temporary file); empty for none.
void RemoveOnAbruptExit(const std::string& path);

#ifdef _WIN32
// The console control handler InstallStopSignals installs, called with the
// event (CTRL_C_EVENT ...) on a thread of its own as the system calls it;
// TRUE once the event is handled. For a closing console, a logoff or a
// shutdown it returns only after the run has had its time to end the
// process itself (see stop_signals_windows.cpp), and never ends the process
// at once when a stop is already under way.
int ConsoleControlEvent(unsigned long event);
#endif

}  // namespace quarnell
