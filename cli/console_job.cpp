#include "cli/console_job.h"

#include <cstdio>

#include "cli/console_lines.h"
#include "startup/stop_signals.h"

namespace quarnell {

void ConsoleJobObserver::OnStatus(const std::string& text) {
  FlushResults();
  EndChatterLine();
  std::fprintf(ChatterStream(), "%s\n", text.c_str());
  std::fflush(ChatterStream());
}

void ConsoleJobObserver::OnResult(const std::string& text) {
  EndChatterLine();
  std::FILE* out = resultsToStdout_ ? stdout : ChatterStream();
  std::fprintf(out, "%s\n", text.c_str());
  std::fflush(out);
}

bool ConsoleJobObserver::StopRequested() { return StopSignal() != 0; }

}  // namespace quarnell
