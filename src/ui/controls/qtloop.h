//===- ui/controls/qtloop.h - The platform's message queue inside the Qt event loop -*- C++ -*-===//
//
// InstallQtMessagePump makes the Qt event loop of the main thread serve the platform's message
// queue too (engine wake-ups, timers, work handed to the main thread by background threads): a
// QSocketNotifier on MessageQueueFd() runs PumpMessages whenever the queue has work; a WM_QUIT
// met there ends the Qt loop with its exit code. Nested loops (modal dialogs) keep serving it.
// RemoveQtMessagePump undoes it. Call both on the main thread, after the QApplication exists
// (installed before, it watches nothing). Its own small library, so that programs without the
// rest of the windowing layer (the product) serve their queue the same way.
//===----------------------------------------------------------------------===//
#pragma once

void InstallQtMessagePump();
void RemoveQtMessagePump();
// Whether the queue is being served.
bool QtMessagePumpInstalled();
