// quarnell-lab: the dialog on a simulated lab.
//   quarnell-lab [LABFILE] [--lab-state FILE] [--history FILE] [--screenshot PNG]
// --help and --version, and a lab file or history that is missing or
// refused, are answered on the console before a display is opened.
#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <CLI/CLI.hpp>

#include "startup/answer_written.h"
#include "startup/backend_choice.h"
#include "app/dialog_resources.h"
#include "app/job_texts.h"
#include "history/run_history.h"
#include "app/qt/qt_app_icon.h"
#include "app/qt/qt_application_start.h"
#include "app/qt/qt_command_line.h"
#include "app/qt/qt_dialog_history.h"
#include "app/qt/qt_lab_state_wait.h"
#include "app/qt/qt_quarnell_dialog.h"
#include "app/qt/qt_stop_signals.h"
#include "startup/file_option.h"
#include "startup/same_file.h"
#include "startup/stop_signals.h"

namespace {

// The dialog with its window frame as the window manager draws it; on a
// platform without one (offscreen), the dialog alone.
QPixmap Picture(quarnell::QuarnellDialog& dialog) {
  QScreen* screen = dialog.screen();
  if (QGuiApplication::platformName() == "offscreen" || screen == nullptr) return dialog.grab();
  const QRect frame = dialog.frameGeometry();
  return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

}  // namespace

int main(int argc, char** argv) {
  quarnell::SplitArguments split = quarnell::SplitQtArguments(argc, argv);

  CLI::App cli{"The Quarnell dialog on a simulated lab. Qt's own options (-platform NAME, -display NAME, ...) "
               "are passed on to Qt.",
               "quarnell-lab"};
  cli.set_version_flag("--version", quarnell::CQuarnellDlg::Caption());
  std::string labFile, stateFile, historyFile, screenshot;
  auto* fileOption =
      cli.add_option("LABFILE", labFile, "A lab file (the built-in lab without one)")
          ->check(quarnell::NamesAFile())
          ->type_name("FILE");
  auto* stateOption =
      cli.add_option("--lab-state", stateFile, "Carry the lab's controller state in FILE")
          ->check(quarnell::NamesAFile())
          ->type_name("FILE");
  auto* historyOption =
      cli.add_option("--history", historyFile,
                     "Record every flash and reset in the SQLite database FILE (a lab's runs are recorded only "
                     "with it)")
          ->check(quarnell::NamesAFile())
          ->type_name("FILE");
  std::string recordFile;
  cli.add_option("--record", recordFile,
                 "Record every call to the lab, with its whole answer, in FILE (for quarnell-cli --replay)")
      ->check(quarnell::NamesAFile())
      ->type_name("FILE");
  cli.add_option("--screenshot", screenshot, "Save the dialog as PNG once discovery has ended, then quit")
      ->check(quarnell::NamesAFile())
      ->type_name("FILE");
  cli.footer("Exit status: 0 when the dialog was closed, 64 for a usage error (an empty file name or two "
             "options that name one file included), 65 "
             "when the lab file or the lab state file was read and refused (not JSON, not a lab, a state that "
             "does not fit the lab), 66 when either is missing, unreadable or not a regular file, 69 when there "
             "is no display to show the dialog on or it cannot be reached, 73 when the history, the recording "
             "or the lab state (its lock or new file) cannot be made or opened for writing, 1 when the lab "
             "state cannot be saved or the display was lost, 74 when this help or the version could not be "
             "written, 130, 143 or 129 when stopped by SIGINT, SIGTERM or "
             "SIGHUP (a flash stops after the block in flight and is cancelled, the lab state is saved; a second "
             "signal stops at once).");
  try {
    quarnell::ArgumentVector own(split.own);
    cli.parse(own.argc(), own.argv());
  } catch (const CLI::ParseError& e) {
    errno = 0;
    return cli.exit(e) == 0 ? quarnell::AnswerWritten("quarnell-lab", 0) : quarnell::kExitUsage;
  }

  if (const auto shared = quarnell::FindSharedDialogFile({labFile, stateFile, historyFile, recordFile, screenshot})) {
    std::cerr << "quarnell-lab: " << *shared << '\n';
    return quarnell::kExitUsage;
  }

  // From here a stop signal ends the run cleanly: a wait for the lab state,
  // or the dialog once its job has stopped.
  quarnell::InstallStopSignals("quarnell-lab");
  const auto stopped = [] {
    const int signal = quarnell::StopSignal();
    std::cerr << "quarnell-lab: stopped by " << quarnell::StopSignalName(signal) << '\n';
    return quarnell::StopExitStatus(signal);
  };

  std::string error;
  std::optional<std::string> file;
  if (fileOption->count() > 0) file = labFile;
  quarnell::ArgumentVector qtArguments(split.qt);
  std::unique_ptr<QApplication> application;
  std::optional<quarnell::LabStateFile> state;
  std::unique_ptr<quarnell::StopSignalNotice> stopNotice;
  // Qt may end the process while it starts: the state's lock and
  // temporary file go first.
  const auto startQt = [&] {
    application = quarnell::StartApplication(qtArguments, "quarnell-lab", [&] { state.reset(); });
    quarnell::SetApplicationIdentity();
    stopNotice = std::make_unique<quarnell::StopSignalNotice>();
  };
  if (stateOption->count() > 0) {
    state.emplace();
    quarnell::LabStateFile::Lock lock = state->BeginOpen(stateFile, error);
    if (lock == quarnell::LabStateFile::Lock::Busy) {
      std::cerr << "quarnell-lab: waiting for another run that uses the lab state " << stateFile << '\n';
      if (quarnell::DisplayNamed(split)) {
        startQt();
        lock = quarnell::WaitForLabStateInBox(*state, *stopNotice, error);
        if (quarnell::StopSignal() != 0) return stopped();
        if (lock == quarnell::LabStateFile::Lock::Busy) return 0;  // the operator gave up waiting
      } else {
        lock = state->WaitForLock(error) ? quarnell::LabStateFile::Lock::Held : quarnell::LabStateFile::Lock::Failed;
      }
    }
    if (lock != quarnell::LabStateFile::Lock::Held || !state->FinishOpen(error)) {
      std::cerr << "quarnell-lab: " << error << '\n';
      return quarnell::StopSignal() != 0 ? stopped() : state->FaultStatus();
    }
    quarnell::RemoveOnAbruptExit(state->TemporaryPath());
  }
  int refused = 0;
  auto lab = quarnell::StartLab(file, state ? &*state : nullptr, error, &refused);
  if (!lab) {
    std::cerr << "quarnell-lab: " << error << '\n';
    return refused;
  }
  std::optional<quarnell::LabStateFile> shared;  // the state other hosts' labs share, when named
  if (!quarnell::OpenSharedLabState(*lab, shared, error, [&] {
        std::cerr << "quarnell-lab: waiting for another run that uses the shared lab state "
                  << *lab->Machine().sharedState << '\n';
      }, &refused)) {
    std::cerr << "quarnell-lab: " << error << '\n';
    return quarnell::StopSignal() != 0 ? stopped() : refused;
  }

  std::shared_ptr<quarnell::RecordingBackend> recording;
  if (!recordFile.empty() && !(recording = quarnell::StartRecording(lab, recordFile, error))) {
    std::cerr << "quarnell-lab: " << error << '\n';
    return quarnell::kExitCannotCreate;
  }

  // A lab's runs stay out of any history unless one is named.
  std::unique_ptr<quarnell::RunHistory> history;
  if (historyOption->count() > 0) {
    history = quarnell::RunHistory::Open(historyFile, error);
    if (!history) {
      std::cerr << "quarnell-lab: " << error << " (choose another with --history FILE)\n";
      return quarnell::kExitCannotCreate;
    }
  }

  if (!application) {
    if (!quarnell::DisplayNamed(split)) {
      std::cerr << "quarnell-lab: no display to show the dialog on (DISPLAY and WAYLAND_DISPLAY are unset); "
                   "quarnell-cli does the same work on a console\n";
      return quarnell::kExitNoDisplay;
    }
    startQt();
  }

  std::optional<quarnell::DialogHistory> recorder;  // outlives the dialog and its jobs
  quarnell::QuarnellDialog dialog;
  if (history) quarnell::RecordDialogRuns(dialog, *history, recorder, "quarnell-lab");
  if (!screenshot.empty()) {
    auto* poll = new QTimer(&dialog);
    // The timer and its count are the lambda's own: this block's locals are
    // gone by the time it fires.
    QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, &screenshot, poll, polls = 0]() mutable {
      if (dialog.Logic().m_runner.IsBusy()) return;
      // Under a window manager, wait (up to 5 s) until it has framed the window.
      const bool framed = dialog.frameGeometry() != dialog.geometry();
      if (!framed && QGuiApplication::platformName() != "offscreen" && ++polls < 50) return;
      poll->stop();
      dialog.activateWindow();
      // A moment for the window manager to draw the frame as active.
      QTimer::singleShot(500, &dialog, [&] {
        Picture(dialog).save(QString::fromStdString(screenshot));
        dialog.done(0);
      });
    });
    poll->start(100);
  }
  // What the run leaves behind when the dialog has ended, however it ended.
  const auto save = [&] {
    int status = 0;
    if (state && !quarnell::SaveLabState(*lab, *state, error)) {
      std::cerr << "quarnell-lab: " << error << '\n';
      status = 1;
    }
    quarnell::RemoveOnAbruptExit("");
    if (shared && !quarnell::SaveSharedLabState(*lab, *shared, error)) {
      std::cerr << "quarnell-lab: " << error << '\n';
      status = 1;
    }
    if (recording && !quarnell::FinishRecording(*recording, recordFile, error)) {
      std::cerr << "quarnell-lab: " << error << '\n';
      status = 1;
    }
    return status;
  };
  // A stop signal ends the job as a cancel would and then the dialog.
  QObject::connect(stopNotice.get(), &quarnell::StopSignalNotice::Stopped, &dialog, [&](int signal) {
    dialog.EndAfterJob(quarnell::CancelledByText(quarnell::StopSignalName(signal)));
  });
  // Losing the display ends the process from inside the event loop: the
  // job is stopped and cancelled first rather than cut off, and what the
  // run leaves behind is saved.
  quarnell::StopJobOnAbruptExit stopOnExit(dialog, [&] {
    std::cerr << "quarnell-lab: the display was lost; the run was stopped\n";
    save();
  });
  dialog.exec();

  const int status = save();
  return quarnell::StopSignal() != 0 ? stopped() : status;
}
