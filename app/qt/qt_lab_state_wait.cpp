/*
 * Retries a busy state's lock from a timer that runs inside the message box's own event loop. The
 * timer, the stop notice and the Cancel button can each end that loop, and the captured lock
 * variable carries the outcome out.
 */
#include "app/qt/qt_lab_state_wait.h"

#include <QMessageBox>
#include <QTimer>

#include "app/dialog_resources.h"

namespace quarnell {

std::string LabStateWaitText(const std::string& path) {
  return "Another Quarnell is using the lab state " + path +
         ".\nThis one opens as soon as that one has been closed.";
}

LabStateFile::Lock WaitForLabStateInBox(LabStateFile& state, StopSignalNotice& stop, std::string& error) {
  QMessageBox box;
  box.setWindowTitle(kApplicationName);
  box.setIcon(QMessageBox::Information);
  // Plain text, so that a path containing markup characters shows as it is.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(LabStateWaitText(state.Path())));
  box.setStandardButtons(QMessageBox::Cancel);
  LabStateFile::Lock lock = LabStateFile::Lock::Busy;
  // The lock is tried again while the box is up: the box stays answerable.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &box, [&] {
    lock = state.TryLock(error);
    if (lock != LabStateFile::Lock::Busy) box.done(QMessageBox::Ok);
  });
  poll.start(200);
  QObject::connect(&stop, &StopSignalNotice::Stopped, &box, [&] {
    poll.stop();
    lock = LabStateFile::Lock::Busy;
    box.done(QMessageBox::Cancel);
  });
  box.exec();
  poll.stop();
  // Cancel sets nothing: lock is then still Busy from the last try.
  return lock;
}

}  // namespace quarnell
