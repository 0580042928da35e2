/*
 * Turns SIGTERM, SIGINT and SIGHUP into reads of signalfd_siginfo records from a descriptor.
 */
#include "platform/signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform {

namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

int WatchTerminationSignals() {
  const sigset_t set = TerminationSignals();
  // Blocking must come first; a signal that is not blocked would still end the process.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  return ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

int TakeTerminationSignal(int Fd) {
  signalfd_siginfo info{};
  const ssize_t got = ::read(Fd, &info, sizeof info);
  // A failed read (EAGAIN when nothing is pending) or a short read answers 0.
  return got == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

}  // namespace platform
