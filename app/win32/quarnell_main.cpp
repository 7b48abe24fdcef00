// quarnell.exe: the dialog on this Windows host.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "app/win32/win32_dialog.h"
#include "app/win32/win32_programs.h"
#include "app/win32/win32_run_paths.h"
#include "history/run_history.h"
#include "startup/backend_choice.h"
#include "startup/file_option.h"
#include "startup/same_file.h"

namespace {

constexpr const char* kProgram = "quarnell";

}  // namespace

// Whatever can refuse the run comes before the dialog, each with its own exit status: first the
// words of the command line, then the rights on the host, then the recording and the history. A
// run without the rights therefore ends before either file is opened.
int main(int argc, char** argv) {
  CLI::App cli{"Quarnell: find the storage-array controllers attached to this host, flash their firmware and "
               "reset them.",
               kProgram};
  cli.set_version_flag("--version", quarnell::CQuarnellDlg::Caption());
  cli.allow_windows_style_options(false);  // "/x" is a path, as on Linux
  // The default is in place before the parse, and CLI11 replaces it just when --history is given.
  // The transform and the check act on words from the command line, so the default path passes
  // through neither.
  std::string historyFile = quarnell::RunHistory::DefaultPath();
  cli.add_option("--history", historyFile,
                 "Record every flash and reset in the SQLite database FILE (default "
                 "%LOCALAPPDATA%\\Quarnell\\history.sqlite)")
      ->check(quarnell::NamesAFile())
      ->type_name("FILE");
  std::string recordFile;
  cli.add_option("--record", recordFile,
                 "Record every call to the devices, with its whole answer, in FILE (for quarnell-cli --replay)")
      ->check(quarnell::NamesAFile())
      ->type_name("FILE");
  cli.footer("Run as an administrator: the tool opens the SCSI ports. Exit status: 0 when the dialog was closed, "
             "64 for a usage error (an empty file name or two options that name one file included), 69 when "
             "the dialog cannot be shown, 73 when "
             "the history or the recording cannot be opened or written, 77 without access to the devices, 1 "
             "when the recording could not be finished, 74 when this help or the version could not be "
             "written.");
  // Has to follow the last add_option, since it changes the options it finds at that moment, and
  // precede the parse that uses them.
  quarnell::win32::ResolveFileOptions(cli);
  if (const auto status = quarnell::ParseProgramWords(cli, kProgram, argc, argv)) return *status;
  // This program has just the history and the recording to compare; the other three places are for
  // the lab file, the lab state and the picture of quarnell-lab.
  if (const auto shared = quarnell::FindSharedDialogFile({"", "", historyFile, recordFile, ""})) {
    quarnell::TellBeforeDialog(kProgram, *shared);
    return quarnell::kExitUsage;
  }

  std::string problem;
  auto host = quarnell::StartHost("/", problem);
  // StartHost tells a refusal through the text, so the text is tested here and not the returned
  // host.
  if (!problem.empty()) {
    // Said before discovery: without the rights, it would only find nothing.
    quarnell::TellBeforeDialog(kProgram, problem);
    return quarnell::kExitNoPermission;
  }
  std::shared_ptr<quarnell::RecordingBackend> recording;
  if (!recordFile.empty() && !(recording = quarnell::StartRecording(host, recordFile, problem))) {
    quarnell::TellBeforeDialog(kProgram, problem);
    return quarnell::kExitCannotCreate;
  }
  // Every flash and reset on the host is recorded: without a history the
  // dialog does not open, so nothing is sent unrecorded.
  auto history = quarnell::RunHistory::Open(historyFile, problem);
  if (!history) {
    quarnell::TellBeforeDialog(kProgram, problem + " (choose another with --history FILE)");
    return quarnell::kExitCannotCreate;
  }
  std::optional<quarnell::DialogHistory> recorder;  // outlives the dialog and its jobs
  // Declared last so that it is destroyed first, while the recorder and the history its jobs
  // report to still exist.
  quarnell::Win32Dialog dialog;
  // Attached before Run, because jobs start from inside Run, beginning with the discovery that
  // OnInitDialog starts.
  quarnell::RecordWin32DialogRuns(dialog, *history, recorder, kProgram);
  if (dialog.Run() != 0) {
    quarnell::TellBeforeDialog(kProgram, "the dialog cannot be shown (no desktop to show it on)");
    return quarnell::kExitNoDisplay;
  }
  // Finished after Run has returned, when the dialog has ended and starts no more jobs.
  if (recording && !quarnell::FinishRecording(*recording, recordFile, problem)) {
    std::cerr << kProgram << ": " << problem << '\n';
    return 1;
  }
  return 0;
}
