// quarnell: the dialog on the real host. --help and --version are answered
// on the console before a display is opened.
#include <iostream>
#include <string>

#include <QApplication>
#include <QMessageBox>

#include <CLI/CLI.hpp>

#include "app/backend_choice.h"
#include "app/dialog_resources.h"
#include "app/qt/qt_app_icon.h"
#include "app/qt/qt_command_line.h"
#include "app/qt/qt_quarnell_dialog.h"

int main(int argc, char** argv) {
  quarnell::SplitArguments split = quarnell::SplitQtArguments(argc, argv);

  CLI::App cli{"Quarnell: find the storage-array controllers attached to this host, flash their firmware and "
               "reset them. Qt's own options (-platform NAME, -display NAME, ...) are passed on to Qt.",
               "quarnell"};
  cli.set_version_flag("--version", quarnell::CQuarnellDlg::Caption());
  cli.footer("Run as root: the tool needs read and write access to the SCSI device nodes. Exit status: 0 when "
             "the dialog was closed, 64 for a usage error, 69 when there is no display to show the dialog on, 77 "
             "without access to the devices.");
  try {
    // Only the program's own options are parsed here, since CLI11 would reject Qt's, such as
    // -platform, as unknown.
    quarnell::ArgumentVector own(split.own);
    cli.parse(own.argc(), own.argv());
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive as a ParseError, with exit code 0; every other CLI11 code
    // becomes kExitUsage.
    return cli.exit(e) == 0 ? 0 : quarnell::kExitUsage;
  }

  // Tested before QApplication is built, because Qt aborts the process itself when it cannot
  // connect to a display.
  if (!quarnell::DisplayNamed(split)) {
    std::cerr << "quarnell: no display to show the dialog on (DISPLAY and WAYLAND_DISPLAY are unset); "
                 "quarnell-cli does the same work on a console\n";
    return quarnell::kExitNoDisplay;
  }
  // Declared before application so that it outlives it: QApplication keeps referring to the argc
  // and argv it was given.
  quarnell::ArgumentVector qtArguments(split.qt);
  QApplication application(qtArguments.argc(), qtArguments.argv());
  quarnell::SetApplicationIdentity();

  std::string problem;
  auto host = quarnell::StartHost("/", problem);
  // The text in problem, not host, decides whether to go on.
  if (!problem.empty()) {
    // Said before discovery: without the rights, it would only find nothing.
    QMessageBox::critical(nullptr, quarnell::kApplicationName, QString::fromStdString(problem));
    return quarnell::kExitNoPermission;
  }
  quarnell::QuarnellDialog dialog;
  dialog.exec();
  // The result of exec is dropped, so the status is 0 however the dialog was closed.
  return 0;
}
