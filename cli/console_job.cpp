/*
 * Routes a job's status and result texts to the chatter stream or standard output, and turns a
 * received stop signal into a stop request.
 */
#include "cli/console_job.h"

#include <cstdio>

#include "app/job_texts.h"
#include "cli/console_lines.h"
#include "startup/stop_signals.h"

namespace quarnell {

void ConsoleJobObserver::OnStatus(const std::string& text) {
  // Results already buffered go out first, so that they stay ahead of this status.
  FlushResults();
  EndChatterLine();
  std::fprintf(ChatterStream(), "%s\n", text.c_str());
  std::fflush(ChatterStream());
}

void ConsoleJobObserver::OnResult(const std::string& text) {
  if (resultsToStdout_) return WriteResults(text + "\n");
  EndChatterLine();
  std::fprintf(ChatterStream(), "%s\n", text.c_str());
  std::fflush(ChatterStream());
}

bool ConsoleJobObserver::StopRequested() { return StopSignal() != 0; }

std::string SignalStoppedFlashText() { return StoppedFlashText(CancelledByText(StopSignalName(StopSignal()))); }

}  // namespace quarnell
