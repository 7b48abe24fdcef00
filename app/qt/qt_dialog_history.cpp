/*
 * Builds the recorder in the caller's optional, then attaches it to the dialog's runner; the
 * callback holds dialog by reference and program by pointer, so both must be valid whenever it
 * runs.
 */
#include "app/qt/qt_dialog_history.h"

#include <iostream>
#include <string>

#include "app/dialog_resources.h"

namespace quarnell {

void RecordDialogRuns(QuarnellDialog& dialog, RunHistory& history, std::optional<DialogHistory>& recorder,
                      const char* program) {
  recorder.emplace(history, [&dialog, program](const std::string& text) {
    std::cerr << program << ": " << text << '\n';
    dialog.MessageBox(text, kApplicationName, MB_OK | MB_ICONWARNING);
  });
  recorder->Attach(dialog.Logic().m_runner);
}

}  // namespace quarnell
