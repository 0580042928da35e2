//===- platform/signals.h - Requests to end the program as a file descriptor -*- C++ -*-===//
//
// A desktop ends its programs with SIGTERM (logout, shutdown), a terminal with SIGINT or
// SIGHUP. A program that must save its work first watches them as data instead of dying:
//
//   const int fd = platform::WatchTerminationSignals();   // first thing in main(), before any
//                                                         // thread starts
//   ... a loop watches fd; when it is readable:
//   const int signal = platform::TakeTerminationSignal(fd);  // SIGTERM, SIGINT or SIGHUP
//
// WatchTerminationSignals blocks the three signals in the calling thread (threads started
// afterwards inherit the mask, so no thread dies of them) and answers a signalfd that becomes
// readable when one is pending; -1 (errno kept) when the system refuses. Programs this process
// starts get the usual mask back (platform/process.h resets it in the child).
//
// Threads: WatchTerminationSignals on the main thread, before other threads exist;
// TakeTerminationSignal on any thread. Ownership: the descriptor is the caller's (close-on-exec).
//===----------------------------------------------------------------------===//
#pragma once

namespace platform {

int WatchTerminationSignals();

// Reads one pending termination signal from the descriptor; answers its number, or 0 when none
// is pending (the descriptor is non-blocking).
int TakeTerminationSignal(int Fd);

}  // namespace platform
