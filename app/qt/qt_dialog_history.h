// Recording the dialog's flashes and resets in a run history, with a row that
// cannot be written told to the operator.
#pragma once

#include <optional>

#include "history/dialog_history.h"
#include "app/qt/qt_quarnell_dialog.h"
#include "history/run_history.h"

namespace quarnell {

// Makes recorder (which the caller keeps, declared before the dialog, so that
// it outlives the dialog's jobs) record the dialog's runs in history. A row
// that cannot be written is told on standard error, after program's name,
// and in a warning box; the job goes on.
void RecordDialogRuns(QuarnellDialog& dialog, RunHistory& history, std::optional<DialogHistory>& recorder,
                      const char* program);

}  // namespace quarnell
