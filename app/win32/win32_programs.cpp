/*
 * Turns the outcome of a command line into an exit status and brings refusals and failed history
 * rows to the operator, on standard error and in a box.
 */
#include "app/win32/win32_programs.h"

#include <cerrno>
#include <iostream>
#include <string>

#include "app/dialog_resources.h"
#include "app/win32/win32_window.h"
#include "os/program_arguments.h"
#include "startup/answer_written.h"

namespace quarnell {

std::optional<int> ParseProgramWords(CLI::App& cli, const char* program, int argc, char** argv) {
  os::ProgramArguments words(argc, argv);
  try {
    cli.parse(words.argc(), words.argv());
  } catch (const CLI::ParseError& e) {
    win32::ReachParentConsole();  // help, version and usage errors are read where they were asked for
    // Cleared before the answer is written, so that a value found afterwards does not stem from
    // earlier work.
    errno = 0;
    // CLI11 prints the answer in exit and gives 0 for help and version; its various error codes
    // all become kExitUsage.
    return cli.exit(e) == 0 ? AnswerWritten(program, 0) : kExitUsage;
  }
  return std::nullopt;
}

void RecordWin32DialogRuns(Win32Dialog& dialog, RunHistory& history, std::optional<DialogHistory>& recorder,
                           const char* program) {
  recorder.emplace(history, [&dialog, program](const std::string& text) {
    std::cerr << program << ": " << text << '\n';
    // Shown through the window's thread whichever thread reports, and the caller waits for the
    // answer.
    dialog.MessageBox(text, kApplicationName, MB_OK | MB_ICONWARNING);
  });
  recorder->Attach(dialog.Logic().m_runner);
}

void TellBeforeDialog(const char* program, const std::string& text) {
  std::cerr << program << ": " << text << '\n';
  win32::ErrorBox(kApplicationName, text);
}

}  // namespace quarnell
