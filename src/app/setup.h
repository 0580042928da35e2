//===- app/setup.h - The setup program's start: RunSetup -*- C++ -*-===//
//
// RunSetup is the whole program behind main(): it reads the command line (app/options.h) and
// runs the window (or the tour, ui with screenshots, app/tour.h); the unattended mode is
// dispatched here too. SetupVersion is the program's own setup version ("5.3"; a second program
// built from the same library passes its own).
//
// The window's start, in this order (the order fixes the language listeners' order):
//    1. the application (QApplication, the application core, the title "Install");
//    2. the main form is shown when the loop starts;
//    3. SetupModule (the application wizard), SetupData (the pictures), the windowing layer,
//       the main window (the application's main form);
//    4. the wizard's identity: AppID 111, AppVer 510;
//    5. the three embedded languages;
//    6. the start language: --lang's when given and offered, else the first offered (English);
//    7. the install wizard engine (its command line: the restart switches only);
//    8. SetupData.InitializeEngine, and the product settings (version, id, server, keys);
//    9. the engine goes to the main window (SetEngine), which owns it from then on;
//   10. the engine's MainView: the main window's observable;
//   11. the view gear builds the eight pages and shows the Welcome page;
//   12. the loop runs (the Qt loop serves the platform's message queue).
// After the loop: background work is asked to end (EndBackgroundWork), the main window goes
// (finish actions, the page machine detached, the frames, the engine), then the modules.
//
// HighDpi is computed once the application exists (ui/pages/frames.h).
// --report-startup prints "welcome-painted MS" (milliseconds since the process started) and
// "rss-kb N" (its resident memory then) once the Welcome page has been painted the first time;
// with --report-startup-exit the program quits right after.
//
// No display: before anything else is loaded, the window mode without a display (no DISPLAY
// or WAYLAND_DISPLAY, or none for the platform QT_QPA_PLATFORM names; platform/display.h) says
// so in one line pointing to --silent and --tour and ends with 2; the tour without a display
// and without QT_QPA_PLATFORM draws offscreen.
//
// Exit codes: 0 the window closed (or the tour reached the Finish page), 1 the tour did not
// reach it, 2 a wrong command line, an unreadable trusted key or no display for the window; the
// unattended mode's own.
//
// Threads: main thread.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>

#include "app/options.h"

#include <functional>

#include "app/setupdata.h"
#include "framework/engine.h"
#include "ui/pages/mainfrm.h"

int RunSetup(int argc, char** argv, const char* SetupVersion);

// The window's parts, built by steps 3 to 11 inside an existing QApplication (the program and
// the tests build the same way). Prepare, when given, sees the engine after the product
// settings and before the pages exist (tests set the system seams and the server there).
// End takes it all down again in the program's order.
class TXSetupProgram {
 public:
  TXSetupProgram() = default;
  ~TXSetupProgram();
  TXSetupProgram(const TXSetupProgram&) = delete;
  TXSetupProgram& operator=(const TXSetupProgram&) = delete;

  TXOwn<TXAPCoreApp> Core;
  TXOwn<TSetupModule> Module;
  TXOwn<TSetupData> Data;
  TXOwn<TXInstallMainFrm> Window;
  TXInstallWizardEngine* Engine = nullptr;  // owned by Window

  bool Build(const TXSetupOptions& Options, const std::string& SetupVersion, std::string& Error,
             const std::function<void(TXInstallWizardEngine&)>& Prepare = {});
  // Asks background work to end, then frees the window (finish actions, page machine, frames,
  // engine) and the modules.
  void End();
};

// The look of the setup's windows: the Fusion style; for a tour (pixel-stable pictures) DejaVu
// Sans at 9 points. The one file carries DejaVu Sans for systems without fonts of their own.
void ApplySetupLook(bool Tour);

// The window (or the tour) with parsed options.
int RunWindow(int argc, char** argv, const TXSetupOptions& Options, const char* SetupVersion);

// Milliseconds from the process's start to now (/proc/self/stat against CLOCK_BOOTTIME); -1
// when the system cannot tell.
long long MillisecondsSinceStart();
// The resident memory in KiB (VmRSS of /proc/self/status); -1 when the system cannot tell.
long long ResidentKiB();
