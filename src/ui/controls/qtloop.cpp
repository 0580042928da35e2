#include "ui/controls/qtloop.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <exception>
#include <utility>

#include "platform/messages.h"

namespace {
QSocketNotifier*& Notifier() {
  static QSocketNotifier* notifier = nullptr;
  return notifier;
}

TXPumpErrorHandler& ErrorHandler() {
  static TXPumpErrorHandler handler;
  return handler;
}

void Report(const std::string& message) {
  if (const TXPumpErrorHandler& handler = ErrorHandler()) {
    try {
      handler(message);
      return;
    } catch (...) {
      // Reported below instead.
    }
  }
  std::fprintf(stderr, "message queue: %s\n", message.empty() ? "an error" : message.c_str());
}
}  // namespace

TXPumpErrorHandler SetQtPumpErrorHandler(TXPumpErrorHandler Handler) {
  return std::exchange(ErrorHandler(), std::move(Handler));
}

void InstallQtMessagePump() {
  if (Notifier() || !QCoreApplication::instance()) return;
  auto* notifier = new QSocketNotifier(platform::MessageQueueFd(), QSocketNotifier::Read,
                                       QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    int code = 0;
    try {
      if (!platform::PumpMessages(&code)) QCoreApplication::exit(code);
    } catch (const std::exception& e) {
      Report(e.what());
    } catch (...) {
      Report("");
    }
  });
  QObject::connect(notifier, &QObject::destroyed, [] { Notifier() = nullptr; });
  Notifier() = notifier;
}

void RemoveQtMessagePump() {
  delete Notifier();
  Notifier() = nullptr;
}

bool QtMessagePumpInstalled() { return Notifier() != nullptr; }
