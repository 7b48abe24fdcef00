/*
 * Turns bytes arriving on the stop-signal descriptor into a single Stopped signal, emitted from
 * the event loop of the thread that owns the notice.
 */
#include "app/qt/qt_stop_signals.h"

#include <unistd.h>

#include <QSocketNotifier>

#include "startup/stop_signals.h"

namespace quarnell {

StopSignalNotice::StopSignalNotice(QObject* parent) : QObject(parent) {
  const int descriptor = StopSignalDescriptor();
  // Without a descriptor notifier_ stays null and Stopped is never emitted.
  if (descriptor < 0) return;
  notifier_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this, descriptor] {
    char bytes[16];
    while (read(descriptor, bytes, sizeof bytes) > 0) {
    }
    notifier_->setEnabled(false);  // told once; a second signal ends the process itself
    emit Stopped(StopSignal());
  });
}

}  // namespace quarnell
