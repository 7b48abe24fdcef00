// What the two Windows dialog programs share: their command line as UTF-8,
// the exit status of its parse, and the recording of the dialog's runs in a
// history.
#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "app/win32/win32_dialog.h"
#include "history/dialog_history.h"
#include "history/run_history.h"
#include "startup/exit_status.h"

namespace quarnell {

// The dialog programs' own exit status, besides those every program gives
// (startup/exit_status.h).
constexpr int kExitNoDisplay = 69;  // no desktop to show the dialog on

// Parses the program's command line, read wide from the system and taken as
// UTF-8 (a path in any script reaches the program whole). None when the run
// goes on; else the exit status: 0 once --help or --version is answered
// (kExitOutputLost when the answer could not be written), kExitUsage for a
// usage error, told on standard error.
std::optional<int> ParseProgramWords(CLI::App& cli, const char* program, int argc, char** argv);

// Makes recorder (declared before the dialog, so that it outlives the
// dialog's jobs) record the dialog's runs in history. A row that cannot be
// written is told on standard error and in a warning box; the job goes on.
void RecordWin32DialogRuns(Win32Dialog& dialog, RunHistory& history, std::optional<DialogHistory>& recorder,
                           const char* program);

// Tells the operator of a refusal before the dialog opens: on standard
// error and in an error box (a program started from the Start menu has no
// console to read).
void TellBeforeDialog(const char* program, const std::string& text);

}  // namespace quarnell
