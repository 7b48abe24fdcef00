// How long the dialog's UI thread goes without handling events while a flash
// runs: the dialog on Qt's offscreen platform flashes a lab controller that
// takes 20 ms to answer each block, and a 1 ms timer on the UI thread
// records the longest gap between its ticks.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "startup/backend_choice.h"
#include "app/qt/qt_quarnell_dialog.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const std::string dir = "/tmp/quarnell-bench-dialog-" + std::to_string(getpid());
  const std::string labFile = dir + ".json", image = dir + ".bin";
  std::ofstream(labFile) << R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {},
     "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "delay_ms": 20}]}]}]}]})";
  std::ofstream(image, std::ios::binary) << std::string(16 * 32768, 'F');
  std::string error;
  auto lab = quarnell::StartLab(labFile, nullptr, error);
  if (!lab) return 1;

  std::FILE* quiet = std::freopen("/dev/null", "w", stdout);  // the flash's console lines
  (void)quiet;
  quarnell::QuarnellDialog dialog;
  dialog.show();
  while (dialog.Logic().m_runner.IsBusy()) QApplication::processEvents(QEventLoop::AllEvents, 10);

  static_cast<QLineEdit*>(dialog.Control(1003))->setText(QString::fromStdString(image));
  static_cast<QPushButton*>(dialog.Control(4))->click();

  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  bool flashing = false, done = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (flashing) longest = std::max(longest, now - last);
    last = now;
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box->button(QMessageBox::Ok)->click();  // the "Completion Status" box ends the run
      done = true;
    }
  });
  clock.start();
  tick.start(1);
  const qint64 started = clock.nsecsElapsed();
  flashing = true;
  static_cast<QPushButton*>(dialog.Control(1006))->click();
  while (!done || dialog.Logic().m_runner.IsBusy()) QApplication::processEvents(QEventLoop::AllEvents, 5);
  const double total = (clock.nsecsElapsed() - started) / 1e6;
  std::fprintf(stderr, "dialog flash of 16 blocks at 20 ms each: %.0f ms; longest UI-thread gap %.1f ms\n", total,
               longest / 1e6);
  std::remove(labFile.c_str());
  std::remove(image.c_str());
  return 0;
}
