// What the two Windows dialog programs share: their exit statuses and the
// recording of the dialog's runs in a history.
#pragma once

#include <optional>

#include "app/win32/win32_dialog.h"
#include "history/dialog_history.h"
#include "history/run_history.h"

namespace quarnell {

// Exit statuses, the same as the other faces'.
constexpr int kWin32ExitUsage = 64;
constexpr int kWin32ExitNoInput = 66;
constexpr int kWin32ExitNoDisplay = 69;
constexpr int kWin32ExitNoHistory = 73;
constexpr int kWin32ExitNoPermission = 77;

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
