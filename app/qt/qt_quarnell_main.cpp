// quarnell: the dialog on the real host. --help and --version are answered
// on the console before a display is opened.
#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QMessageBox>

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
#include "app/qt/qt_quarnell_dialog.h"
#include "app/qt/qt_stop_signals.h"
#include "startup/file_option.h"
#include "startup/same_file.h"
#include "startup/stop_signals.h"

namespace {

// A refusal said in a box before the dialog opens. A stop signal closes it
// as it closes the dialog; true when one came (before the box or while it
// was up).
bool ShowRefusal(const std::string& text, quarnell::StopSignalNotice& stopNotice) {
  if (quarnell::StopSignal() != 0) return true;
  QMessageBox box(QMessageBox::Critical, quarnell::kApplicationName, QString::fromStdString(text), QMessageBox::Ok);
  QObject::connect(&stopNotice, &quarnell::StopSignalNotice::Stopped, &box,
                   [&box](int) { box.done(QMessageBox::Cancel); });
  box.exec();
  return quarnell::StopSignal() != 0;
}

int Stopped() {
  const int signal = quarnell::StopSignal();
  std::cerr << "quarnell: stopped by " << quarnell::StopSignalName(signal) << '\n';
  return quarnell::StopExitStatus(signal);
}

}  // namespace

int main(int argc, char** argv) {
  quarnell::SplitArguments split = quarnell::SplitQtArguments(argc, argv);

  CLI::App cli{"Quarnell: find the storage-array controllers attached to this host, flash their firmware and "
               "reset them. Qt's own options (-platform NAME, -display NAME, ...) are passed on to Qt.",
               "quarnell"};
  cli.set_version_flag("--version", quarnell::CQuarnellDlg::Caption());
  std::string historyFile = quarnell::RunHistory::DefaultPath();
  cli.add_option("--history", historyFile,
                 "Record every flash and reset in the SQLite database FILE (default "
                 "~/.local/state/quarnell/history.sqlite)")
      ->check(quarnell::NamesAFile())
      ->type_name("FILE");
  std::string recordFile;
  cli.add_option("--record", recordFile,
                 "Record every call to the devices, with its whole answer, in FILE (for quarnell-cli --replay)")
      ->check(quarnell::NamesAFile())
      ->type_name("FILE");
  cli.footer("Run as root: the tool needs read and write access to the SCSI device nodes.\n\nExit status: 0 "
             "when the dialog was closed, 64 for a usage error (an empty file name or two options that name one "
             "file included), 69 when there is no "
             "display to show the dialog on or it cannot be reached, 73 when the history or the recording cannot "
             "be opened or written, 77 without access to the devices, 1 when the recording could not be "
             "finished or the display was lost, 74 when this help or the version could not be written, 130, 143 "
             "or 129 when stopped by SIGINT, SIGTERM or SIGHUP (a "
             "flash stops after the block in flight and is cancelled; a second signal stops at once).");
  try {
    quarnell::ArgumentVector own(split.own);
    cli.parse(own.argc(), own.argv());
  } catch (const CLI::ParseError& e) {
    errno = 0;
    return cli.exit(e) == 0 ? quarnell::AnswerWritten("quarnell", 0) : quarnell::kExitUsage;
  }

  if (const auto shared = quarnell::FindSharedDialogFile({"", "", historyFile, recordFile, ""})) {
    std::cerr << "quarnell: " << *shared << '\n';
    return quarnell::kExitUsage;
  }
  if (!quarnell::DisplayNamed(split)) {
    std::cerr << "quarnell: no display to show the dialog on (DISPLAY and WAYLAND_DISPLAY are unset); "
                 "quarnell-cli does the same work on a console\n";
    return quarnell::kExitNoDisplay;
  }
  quarnell::InstallStopSignals("quarnell");
  quarnell::ArgumentVector qtArguments(split.qt);
  const std::unique_ptr<QApplication> application = quarnell::StartApplication(qtArguments, "quarnell");
  quarnell::SetApplicationIdentity();
  quarnell::StopSignalNotice stopNotice;

  std::string problem;
  auto host = quarnell::StartHost("/", problem);
  if (!problem.empty()) {
    // Said before discovery: without the rights, it would only find nothing.
    return ShowRefusal(problem, stopNotice) ? Stopped() : quarnell::kExitNoPermission;
  }
  std::shared_ptr<quarnell::RecordingBackend> recording;
  if (!recordFile.empty() && !(recording = quarnell::StartRecording(host, recordFile, problem))) {
    std::cerr << "quarnell: " << problem << '\n';
    return ShowRefusal(problem, stopNotice) ? Stopped() : quarnell::kExitCannotCreate;
  }
  // Every flash and reset on the host is recorded: without a history the
  // dialog does not open, so nothing is sent unrecorded.
  auto history = quarnell::RunHistory::Open(historyFile, problem);
  if (!history) {
    const std::string text = problem + " (choose another with --history FILE)";
    std::cerr << "quarnell: " << text << '\n';
    return ShowRefusal(text, stopNotice) ? Stopped() : quarnell::kExitCannotCreate;
  }
  std::optional<quarnell::DialogHistory> recorder;  // outlives the dialog and its jobs
  quarnell::QuarnellDialog dialog;
  quarnell::RecordDialogRuns(dialog, *history, recorder, "quarnell");
  const auto save = [&] {
    if (recording && !quarnell::FinishRecording(*recording, recordFile, problem)) {
      std::cerr << "quarnell: " << problem << '\n';
      return 1;
    }
    return 0;
  };
  // A stop signal ends the job as a cancel would and then the dialog.
  QObject::connect(&stopNotice, &quarnell::StopSignalNotice::Stopped, &dialog, [&](int signal) {
    dialog.EndAfterJob(quarnell::CancelledByText(quarnell::StopSignalName(signal)));
  });
  // Losing the display ends the process from inside the event loop: the
  // job is stopped and cancelled first rather than cut off.
  quarnell::StopJobOnAbruptExit stopOnExit(dialog, [&] {
    std::cerr << "quarnell: the display was lost; the run was stopped\n";
    save();
  });
  dialog.exec();
  const int status = save();
  return quarnell::StopSignal() != 0 ? Stopped() : status;
}
