// quarnell-lab: the dialog on a simulated lab.
//   quarnell-lab [LABFILE] [--lab-state FILE] [--screenshot PNG]
#include <iostream>
#include <optional>
#include <string>

#include <QApplication>
#include <QTimer>

#include <CLI/CLI.hpp>

#include "app/backend_choice.h"
#include "app/dialog_resources.h"
#include "app/qt/qt_quarnell_dialog.h"

// The steps build on each other: Qt, the arguments, the state file, then the lab that is given a
// pointer to it. Locals are destroyed in reverse, so the dialog goes first, then lab, then state.
int main(int argc, char** argv) {
  QApplication application(argc, argv);  // takes Qt's own options out of argv first
  QApplication::setApplicationName(quarnell::kApplicationName);
  QApplication::setApplicationDisplayName(quarnell::kProductName);
  QApplication::setApplicationVersion(quarnell::kFileVersion);
  QApplication::setDesktopFileName("quarnell");

  CLI::App cli{"The Quarnell dialog on a simulated lab."};
  std::string labFile, stateFile, screenshot;
  auto* fileOption = cli.add_option("LABFILE", labFile, "A lab file (the built-in lab without one)")
                         ->check(CLI::ExistingFile);
  auto* stateOption = cli.add_option("--lab-state", stateFile, "Carry the lab's controller state in FILE");
  cli.add_option("--screenshot", screenshot, "Save the dialog as PNG once discovery has ended, then quit");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help as well: exit prints the text and returns 0 for it, and a nonzero
    // code for a bad argument.
    return cli.exit(e);
  }

  std::string error;
  std::optional<std::string> file;
  // Without LABFILE, file stays empty, so StartLab can tell no choice from a named file.
  if (fileOption->count() > 0) file = labFile;
  std::optional<quarnell::LabStateFile> state;
  if (stateOption->count() > 0) {
    // Filled only with --lab-state and tested twice later: to pass StartLab a pointer rather than
    // null, and to save at the end.
    state.emplace();
    if (!state->Open(stateFile, error, [&] {
          std::cerr << "quarnell-lab: waiting for another run that uses the lab state " << stateFile << '\n';
        })) {
      std::cerr << "quarnell-lab: " << error << '\n';
      return 1;
    }
  }
  auto lab = quarnell::StartLab(file, state ? &*state : nullptr, error);
  if (!lab) {
    std::cerr << "quarnell-lab: " << error << '\n';
    return 1;
  }

  quarnell::QuarnellDialog dialog;
  if (!screenshot.empty()) {
    auto* poll = new QTimer(&dialog);
    QObject::connect(poll, &QTimer::timeout, &dialog, [&] {
      if (dialog.Logic().m_runner.IsBusy()) return;
      poll->stop();
      dialog.grab().save(QString::fromStdString(screenshot));
      dialog.done(0);
    });
    poll->start(100);
  }
  dialog.exec();

  // Saving waits until exec has returned; a failure there turns the status from 0 to 1.
  int status = 0;
  if (state && !quarnell::SaveLabState(*lab, *state, error)) {
    std::cerr << "quarnell-lab: " << error << '\n';
    status = 1;
  }
  return status;
}
