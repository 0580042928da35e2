/*
 * Keeps one QSocketNotifier, owned by the application object, on the platform queue's descriptor.
 * Its handler drains the queue and ends the Qt loop when draining reports a quit.
 */
#include "ui/controls/qtloop.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/messages.h"

namespace {
QSocketNotifier*& Notifier() {
  static QSocketNotifier* notifier = nullptr;
  return notifier;
}
}  // namespace

void InstallQtMessagePump() {
  if (Notifier() || !QCoreApplication::instance()) return;
  auto* notifier = new QSocketNotifier(platform::MessageQueueFd(), QSocketNotifier::Read,
                                       QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    int code = 0;
    if (!platform::PumpMessages(&code)) QCoreApplication::exit(code);
  });
  // Clears the pointer if the application deletes the notifier first, so RemoveQtMessagePump never
  // deletes it twice.
  QObject::connect(notifier, &QObject::destroyed, [] { Notifier() = nullptr; });
  Notifier() = notifier;
}

void RemoveQtMessagePump() {
  delete Notifier();
  Notifier() = nullptr;
}

bool QtMessagePumpInstalled() { return Notifier() != nullptr; }
