// quarnell-lab.exe: the dialog on a simulated lab.
//   quarnell-lab [LABFILE] [--lab-state FILE] [--history FILE] [--record FILE] [--screenshot BMP]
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
#include "startup/file_option.h"
#include "startup/same_file.h"

namespace {

// The name opens this program's messages on standard error, and CLI11 also uses it as the program
// name in the help.
constexpr const char* kProgram = "quarnell-lab";

// Once discovery has ended and the window manager has had a moment to frame
// the window, saves the dialog as a picture and ends it.
void TakePictureAfterDiscovery(quarnell::Win32Dialog& dialog, const std::string& path, bool& saved,
                               const std::atomic<bool>& ended) {
  using namespace std::chrono_literals;
  // Polls every 50 ms from a thread of its own until the window exists and the runner is idle. A
  // dialog that cannot be shown never gives a handle, so main sets ended once Run has returned;
  // without that test main would wait for this thread for good.
  while (dialog.Window().Handle() == nullptr || dialog.Logic().m_runner.IsBusy()) {
    if (ended) return;  // the dialog could not be shown
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(1s);
  // Both steps run on the window's thread as one piece of work, and the call returns when they are
  // done. So saved has its value before the dialog ends, and main reads it after joining this
  // thread.
  dialog.Window().OnWindowThread([&] {
    saved = quarnell::win32::SaveWindowPicture(dialog.Window().Handle(), path);
    dialog.EndDialog();
  });
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"The Quarnell dialog on a simulated lab.", kProgram};
  cli.set_version_flag("--version", quarnell::CQuarnellDlg::Caption());
  cli.allow_windows_style_options(false);  // "/x" is a path, as on Linux
  std::string labFile, stateFile, historyFile, recordFile, screenshot;
  auto* fileOption = cli.add_option("LABFILE", labFile, "A lab file (the built-in lab without one)")
                         ->check(quarnell::NamesAFile())
                         ->type_name("FILE");
  auto* stateOption = cli.add_option("--lab-state", stateFile, "Carry the lab's controller state in FILE")
                          ->check(quarnell::NamesAFile())
                          ->type_name("FILE");
  auto* historyOption =
      cli.add_option("--history", historyFile,
                     "Record every flash and reset in the SQLite database FILE (a lab's runs are recorded only "
                     "with it)")
          ->check(quarnell::NamesAFile())
          ->type_name("FILE");
  cli.add_option("--record", recordFile,
                 "Record every call to the lab, with its whole answer, in FILE (for quarnell-cli --replay)")
      ->check(quarnell::NamesAFile())
      ->type_name("FILE");
  cli.add_option("--screenshot", screenshot, "Save the dialog as a BMP picture once discovery has ended, then quit")
      ->check(quarnell::NamesAFile())
      ->type_name("FILE");
  cli.footer("Exit status: 0 when the dialog was closed, 64 for a usage error (an empty file name or two "
             "options that name one file included), 65 "
             "when the lab file or the lab state file was read and refused (not JSON, not a lab, a state that "
             "does not fit the lab), 66 when either is missing, unreadable or not a regular file (a device such "
             "as NUL or COM1, a directory), 69 when the dialog cannot be shown, 73 when the history, the "
             "recording or the lab state (its lock or new file) cannot be made or opened for writing, 1 when "
             "the lab state, the recording or the picture cannot be saved, 74 when this help or the version "
             "could not be written.");
  // Walks the options added so far, so it has to stay below the last add_option and above the
  // parse.
  quarnell::win32::ResolveFileOptions(cli);
  if (const auto status = quarnell::ParseProgramWords(cli, kProgram, argc, argv)) return *status;
  // The names are compared before main opens or creates a file under any of them, so a clash is
  // refused while the files are as the operator left them.
  if (const auto shared = quarnell::FindSharedDialogFile({labFile, stateFile, historyFile, recordFile, screenshot})) {
    quarnell::TellBeforeDialog(kProgram, *shared);
    return quarnell::kExitUsage;
  }

  std::string error;
  std::optional<std::string> file;
  // The option's count, not the text, decides: without LABFILE the optional stays empty, which is
  // how StartLab is asked for the built-in lab.
  if (fileOption->count() > 0) file = labFile;
  std::optional<quarnell::LabStateFile> state;
  if (stateOption->count() > 0) {
    state.emplace();
    // The callback tells of a wait on standard error alone, with no box to answer. A failed Open
    // ends the run with the status that the state object itself gives for the fault.
    if (!state->Open(stateFile, error, [&] {
          std::cerr << kProgram << ": waiting for another run that uses the lab state " << stateFile << '\n';
        })) {
      quarnell::TellBeforeDialog(kProgram, error);
      return state->FaultStatus();
    }
  }
  // StartLab and OpenSharedLabState both put the exit status of a refusal here, next to the text
  // in error. The state is passed by pointer; it is declared above lab, so it is destroyed after
  // it.
  int refused = 0;
  auto lab = quarnell::StartLab(file, state ? &*state : nullptr, error, &refused);
  if (!lab) {
    quarnell::TellBeforeDialog(kProgram, error);
    return refused;
  }
  std::optional<quarnell::LabStateFile> shared;  // the state other hosts' labs share, when named
  if (!quarnell::OpenSharedLabState(*lab, shared, error, [&] {
        std::cerr << kProgram << ": waiting for another run that uses the shared lab state "
                  << *lab->Machine().sharedState << '\n';
      }, &refused)) {
    quarnell::TellBeforeDialog(kProgram, error);
    return refused;
  }
  std::shared_ptr<quarnell::RecordingBackend> recording;
  // The assignment sits inside the test: StartRecording is called just when a file was named, and
  // a null result is a refusal. Without --record the pointer stays null and saveFiles skips the
  // recording.
  if (!recordFile.empty() && !(recording = quarnell::StartRecording(lab, recordFile, error))) {
    quarnell::TellBeforeDialog(kProgram, error);
    return quarnell::kExitCannotCreate;
  }
  // A lab's runs stay out of any history unless one is named.
  std::unique_ptr<quarnell::RunHistory> history;
  if (historyOption->count() > 0) {
    history = quarnell::RunHistory::Open(historyFile, error);
    if (!history) {
      quarnell::TellBeforeDialog(kProgram, error + " (choose another with --history FILE)");
      return quarnell::kExitCannotCreate;
    }
  }

  std::optional<quarnell::DialogHistory> recorder;  // outlives the dialog and its jobs
  // Declared after the history and the recorder and so destroyed before them: the runner inside
  // the dialog can still reach both while it is torn down.
  quarnell::Win32Dialog dialog;
  if (history) quarnell::RecordWin32DialogRuns(dialog, *history, recorder, kProgram);
  // The run's files are saved once: when the dialog has ended, or when the
  // session ends under it (the system ends the process right after).
  std::optional<bool> filesSaved;
  // The optional holds the answer of the first call. If the session ends under the dialog, that
  // call does the saving, and the one main makes after Run gets the same answer without writing
  // again. A failure counts as an answer too: false is a set value, so nothing is tried twice.
  const auto saveFiles = [&] {
    if (filesSaved) return *filesSaved;
    filesSaved = true;
    const auto tell = [&] {
      std::cerr << kProgram << ": " << error << '\n';
      filesSaved = false;
    };
    // Each save is tried whatever became of the one before, and each failure is printed at once
    // because the next save reuses error. If the state fails and the recording succeeds, one
    // message appears, the answer is false and main exits with 1.
    if (state && !quarnell::SaveLabState(*lab, *state, error)) tell();
    if (shared && !quarnell::SaveSharedLabState(*lab, *shared, error)) tell();
    if (recording && !quarnell::FinishRecording(*recording, recordFile, error)) tell();
    return *filesSaved;
  };
  // Has to be set before Run, which does not return until the dialog has ended.
  dialog.OnSessionEnd([&] { saveFiles(); });
  bool saved = false;
  // Read by the picture thread while this one writes it, hence atomic. The plain bool saved needs
  // no such care, as it is read after the join.
  std::atomic<bool> ended = false;
  std::thread picture;
  // Started before Run, which blocks this thread until the dialog ends. std::thread copies its
  // arguments, so the dialog and the two flags go in as references, while the path is the thread's
  // own copy.
  if (!screenshot.empty())
    picture = std::thread(TakePictureAfterDiscovery, std::ref(dialog), screenshot, std::ref(saved), std::cref(ended));
  const int shown = dialog.Run();
  // Set before the join: when no window came up, this flag is what ends the thread's loop.
  ended = true;
  if (picture.joinable()) picture.join();

  if (shown != 0) {
    quarnell::TellBeforeDialog(kProgram, "the dialog cannot be shown (no desktop to show it on)");
    return quarnell::kExitNoDisplay;
  }

  int status = 0;
  if (!saveFiles()) status = 1;
  // Checked even when saveFiles has failed, so the operator reads of both problems; either one
  // makes the status 1.
  if (!screenshot.empty() && !saved) {
    std::cerr << kProgram << ": cannot save the picture " << screenshot << '\n';
    status = 1;
  }
  return status;
}
