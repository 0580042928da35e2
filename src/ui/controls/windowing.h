//===- ui/controls/windowing.h - Starting the windowing layer -*- C++ -*-===//
//
// StartWindowing is what a program with windows calls once its QApplication exists (main
// thread): the display provider from Qt (Scaled follows the screen's logical dpi), the
// application fonts, the skin's pictures (symbols and the program icon AppIcon, which may be
// nullptr), the Qt loop serving the platform's message queue, and the windowed message dialog
// and text question as the process's handlers. StopWindowing gives the handlers back to the
// console and stops serving the queue, before the QApplication goes.
//===----------------------------------------------------------------------===//
#pragma once

class TXImageObject;

void StartWindowing(const TXImageObject* AppIcon = nullptr);
void StopWindowing();
