#include "app/win32/win32_programs.h"

#include <iostream>
#include <string>

#include "app/dialog_resources.h"

namespace quarnell {

void RecordWin32DialogRuns(Win32Dialog& dialog, RunHistory& history, std::optional<DialogHistory>& recorder,
                           const char* program) {
  recorder.emplace(history, [&dialog, program](const std::string& text) {
    std::cerr << program << ": " << text << '\n';
    dialog.MessageBox(text, kApplicationName, MB_OK | MB_ICONWARNING);
  });
  recorder->Attach(dialog.Logic().m_runner);
}

void TellBeforeDialog(const char* program, const std::string& text) {
  std::cerr << program << ": " << text << '\n';
  win32::ErrorBox(kApplicationName, text);
}

}  // namespace quarnell
