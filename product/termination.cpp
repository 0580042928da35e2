/*
 * Hands the blocked-signal descriptor to Qt: a read notifier owned by App ends the event loop.
 */
#include "product/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/signals.h"

namespace calendar {

int BlockTerminationSignals() {
  return platform::WatchTerminationSignals();
}

void WatchTermination(int Fd, QCoreApplication& App) {
  if (Fd < 0) return;
  auto* notifier = new QSocketNotifier(Fd, QSocketNotifier::Read, &App);
  QObject::connect(notifier, &QSocketNotifier::activated, &App, [Fd, &App] {
    // A zero answer leaves the loop running.
    if (platform::TakeTerminationSignal(Fd) != 0) App.exit(0);
  });
}

}  // namespace calendar
