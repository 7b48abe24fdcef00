// quarnell-lab.exe: the dialog on a simulated lab.
//   quarnell-lab [LABFILE] [--lab-state FILE] [--history FILE] [--screenshot BMP]
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "app/win32/win32_dialog.h"
#include "app/win32/win32_programs.h"
#include "app/win32/win32_run_paths.h"
#include "history/run_history.h"
#include "startup/backend_choice.h"

namespace {

// Once discovery has ended and the window manager has had a moment to frame
// the window, saves the dialog as a picture and ends it.
void TakePictureAfterDiscovery(quarnell::Win32Dialog& dialog, const std::string& path, bool& saved,
                               const std::atomic<bool>& ended) {
  using namespace std::chrono_literals;
  while (dialog.Window().Handle() == nullptr || dialog.Logic().m_runner.IsBusy()) {
    if (ended) return;  // the dialog could not be shown
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(1s);
  dialog.Window().OnWindowThread([&] {
    saved = quarnell::win32::SaveWindowPicture(dialog.Window().Handle(), path);
    dialog.EndDialog();
  });
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"The Quarnell dialog on a simulated lab.", "quarnell-lab"};
  cli.set_version_flag("--version", quarnell::CQuarnellDlg::Caption());
  cli.allow_windows_style_options(false);  // "/x" is a path, as on Linux
  std::string labFile, stateFile, historyFile, screenshot;
  auto* fileOption =
      cli.add_option("LABFILE", labFile, "A lab file (the built-in lab without one)")->type_name("FILE");
  auto* stateOption =
      cli.add_option("--lab-state", stateFile, "Carry the lab's controller state in FILE")->type_name("FILE");
  auto* historyOption =
      cli.add_option("--history", historyFile,
                     "Record every flash and reset in the SQLite database FILE (a lab's runs are recorded only "
                     "with it)")
          ->type_name("FILE");
  cli.add_option("--screenshot", screenshot, "Save the dialog as a BMP picture once discovery has ended, then quit")
      ->type_name("FILE");
  cli.footer("Exit status: 0 when the dialog was closed, 64 for a usage error, 66 when the lab file or the lab "
             "state file is missing, unreadable or refused, 69 when the dialog cannot be shown, 73 when the "
             "history cannot be opened or written, 1 when the lab state or the picture cannot be saved.");
  quarnell::win32::ResolveFileOptions(cli);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    quarnell::win32::ReachParentConsole();
    return cli.exit(e) == 0 ? 0 : quarnell::kWin32ExitUsage;
  }

  std::string error;
  std::optional<std::string> file;
  if (fileOption->count() > 0) file = labFile;
  std::optional<quarnell::LabStateFile> state;
  if (stateOption->count() > 0) {
    state.emplace();
    if (!state->Open(stateFile, error, [&] {
          std::cerr << "quarnell-lab: waiting for another run that uses the lab state " << stateFile << '\n';
        })) {
      quarnell::TellBeforeDialog("quarnell-lab", error);
      return 1;
    }
  }
  auto lab = quarnell::StartLab(file, state ? &*state : nullptr, error);
  if (!lab) {
    quarnell::TellBeforeDialog("quarnell-lab", error);
    return quarnell::kWin32ExitNoInput;
  }
  // A lab's runs stay out of any history unless one is named.
  std::unique_ptr<quarnell::RunHistory> history;
  if (historyOption->count() > 0) {
    history = quarnell::RunHistory::Open(historyFile, error);
    if (!history) {
      quarnell::TellBeforeDialog("quarnell-lab", error + " (choose another with --history FILE)");
      return quarnell::kWin32ExitNoHistory;
    }
  }

  std::optional<quarnell::DialogHistory> recorder;  // outlives the dialog and its jobs
  quarnell::Win32Dialog dialog;
  if (history) quarnell::RecordWin32DialogRuns(dialog, *history, recorder, "quarnell-lab");
  // The lab state is saved once: when the dialog has ended, or when the
  // session ends under it (the system ends the process right after).
  std::optional<bool> stateSaved;
  const auto saveState = [&] {
    if (!stateSaved) {
      stateSaved = !state || quarnell::SaveLabState(*lab, *state, error);
      if (!*stateSaved) std::cerr << "quarnell-lab: " << error << '\n';
    }
    return *stateSaved;
  };
  dialog.OnSessionEnd([&] { saveState(); });
  bool saved = false;
  std::atomic<bool> ended = false;
  std::thread picture;
  if (!screenshot.empty())
    picture = std::thread(TakePictureAfterDiscovery, std::ref(dialog), screenshot, std::ref(saved), std::cref(ended));
  const int shown = dialog.Run();
  ended = true;
  if (picture.joinable()) picture.join();
  if (shown != 0) {
    quarnell::TellBeforeDialog("quarnell-lab", "the dialog cannot be shown (no desktop to show it on)");
    return quarnell::kWin32ExitNoDisplay;
  }

  int status = 0;
  if (!screenshot.empty() && !saved) {
    std::cerr << "quarnell-lab: cannot save the picture " << screenshot << '\n';
    status = 1;
  }
  if (!saveState()) status = 1;
  return status;
}
