//===- framework/mainthread.h - Running work on the main thread -*- C++ -*-===//
//
// Background threads hand work to the main thread in two ways:
//   QueueToMainThread(fn)          queue fn; it runs when the main thread next pumps its
//                                  messages, in the order queued. Never waits.
//   SynchronizeWithMainThread(fn)  run fn on the main thread and wait until it has run; on the
//                                  main thread itself fn runs at once. An exception thrown by fn
//                                  is rethrown in the waiting thread.
// Both go through a hidden dispatcher window owned by the main thread, which the application
// core creates at start-up (InitMainThreadDispatch, called on the main thread; calling it again
// does nothing). Before that, queued work is dropped and synchronised work runs nowhere (the
// call answers false).
//
// The main thread must pump its messages for the work to run; a thread that waits in
// SynchronizeWithMainThread while the main thread waits for that thread deadlocks, as with any
// such hand-over.
//===----------------------------------------------------------------------===//
#pragma once

#include <functional>

void InitMainThreadDispatch();
bool IsMainThread();
bool QueueToMainThread(std::function<void()> fn);
bool SynchronizeWithMainThread(const std::function<void()>& fn);
