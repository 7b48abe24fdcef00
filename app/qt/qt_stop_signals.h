// The stop signals (SIGINT, SIGTERM, SIGHUP) reach a dialog program's event
// loop: the handler only notes the signal and writes to a pipe
// (startup/stop_signals.h); a notifier on the pipe's other end tells the UI
// thread, where the dialog ends the job and closes. A second signal ends the
// process at once from the handler.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace quarnell {

class StopSignalNotice : public QObject {
  Q_OBJECT

 public:
  // Needs the application; InstallStopSignals must have run.
  explicit StopSignalNotice(QObject* parent = nullptr);

 signals:
  // Emitted once, on the UI thread, for the first stop signal.
  void Stopped(int signal);

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quarnell
