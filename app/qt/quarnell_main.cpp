// quarnell: the dialog on the real host.
#include <QApplication>
#include <QMessageBox>

#include "app/backend_choice.h"
#include "app/dialog_resources.h"
#include "app/qt/qt_quarnell_dialog.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(quarnell::kApplicationName);
  QApplication::setApplicationDisplayName(quarnell::kProductName);
  QApplication::setApplicationVersion(quarnell::kFileVersion);
  QApplication::setDesktopFileName("quarnell");

  std::string problem;
  auto host = quarnell::StartHost("/", problem);
  if (!problem.empty()) {
    // Said before discovery: without the rights, it would only find nothing.
    QMessageBox::critical(nullptr, quarnell::kApplicationName, QString::fromStdString(problem));
    return 77;
  }
  quarnell::QuarnellDialog dialog;
  dialog.exec();
  return 0;
}
