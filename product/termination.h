//===- product/termination.h - Ending the calendar cleanly when the desktop asks -*- C++ -*-===//
//
// At logout or shutdown the desktop sends SIGTERM (a terminal SIGINT or SIGHUP); without help
// the program would die with the note being typed unsaved. WatchTermination turns those signals
// into an orderly end of the Qt loop: QApplication::exec returns, and the window, destroyed
// after it, saves the pending note.
//
//   const int fd = calendar::BlockTerminationSignals();  // first in main(), before any thread
//   QApplication app(argc, argv);
//   calendar::WatchTermination(fd, app);
//
// Threads: main thread. Failure: without a descriptor (-1) the signals keep their default
// action, as before.
//===----------------------------------------------------------------------===//
#pragma once

class QCoreApplication;

namespace calendar {

// platform::WatchTerminationSignals: the signals blocked, their descriptor answered (or -1).
int BlockTerminationSignals();

// Ends App's loop (QCoreApplication::exit(0)) when a termination signal arrives on Fd. The
// notifier is a child of App.
void WatchTermination(int Fd, QCoreApplication& App);

}  // namespace calendar
