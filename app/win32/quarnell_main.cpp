// quarnell.exe: the dialog on this Windows host.
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "app/win32/win32_dialog.h"
#include "app/win32/win32_programs.h"
#include "app/win32/win32_run_paths.h"
#include "history/run_history.h"
#include "startup/backend_choice.h"

int main(int argc, char** argv) {
  CLI::App cli{"Quarnell: find the storage-array controllers attached to this host, flash their firmware and "
               "reset them.",
               "quarnell"};
  cli.set_version_flag("--version", quarnell::CQuarnellDlg::Caption());
  cli.allow_windows_style_options(false);  // "/x" is a path, as on Linux
  std::string historyFile = quarnell::RunHistory::DefaultPath();
  cli.add_option("--history", historyFile, "Record every flash and reset in the SQLite database FILE")
      ->type_name("FILE");
  cli.footer("Run as an administrator: the tool opens the SCSI ports. Exit status: 0 when the dialog was closed, "
             "64 for a usage error, 69 when the dialog cannot be shown, 73 when the history cannot be opened or "
             "written, 77 without access to the devices.");
  quarnell::win32::ResolveFileOptions(cli);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    quarnell::win32::ReachParentConsole();
    return cli.exit(e) == 0 ? 0 : quarnell::kWin32ExitUsage;
  }

  std::string problem;
  auto host = quarnell::StartHost("/", problem);
  if (!problem.empty()) {
    // Said before discovery: without the rights, it would only find nothing.
    quarnell::TellBeforeDialog("quarnell", problem);
    return quarnell::kWin32ExitNoPermission;
  }
  // Every flash and reset on the host is recorded: without a history the
  // dialog does not open, so nothing is sent unrecorded.
  auto history = quarnell::RunHistory::Open(historyFile, problem);
  if (!history) {
    quarnell::TellBeforeDialog("quarnell", problem + " (choose another with --history FILE)");
    return quarnell::kWin32ExitNoHistory;
  }
  std::optional<quarnell::DialogHistory> recorder;  // outlives the dialog and its jobs
  quarnell::Win32Dialog dialog;
  quarnell::RecordWin32DialogRuns(dialog, *history, recorder, "quarnell");
  if (dialog.Run() != 0) {
    quarnell::TellBeforeDialog("quarnell", "the dialog cannot be shown (no desktop to show it on)");
    return quarnell::kWin32ExitNoDisplay;
  }
  return 0;
}
