//===- install/face.h - What a run tells whoever shows it -*- C++ -*-===//
//
// Every way to run (the window and its tour, the unattended mode, the update window, xinstall
// run, the uninstaller) reports the work's phases and passing notices through one face:
//
//   downloading -> loading -> installing [-> rolling back]        (an install, an update)
//   removing                                                      (an uninstall)
//
//   face.Phase(TXRunPhase::Installing, LgWord(workword::Installing));   // logged, then shown
//   face.Notice("The server is busy; trying again in 20 seconds");
//
// Phase and Notice write the install log's line ("phase NAME: TEXT", "notice TEXT") and hand
// the same to the front end's ShowPhase and ShowNotice: what a front end shows and what the log
// says come from one call, and no front end learns a phase from a text. The run's own items and
// percents go through its progress callback (install/run.h), its end through its typed outcome
// (install/installation.h: TXInstallOutcome; an uninstall's through TXUninstallNote). Asking the
// server and checking what arrived are part of the downloading phase (one working word on the
// page, the bar's shares for each).
//
// Threads: a face is called on the thread its front end names (the window's on the main
// thread; TXRunOptions::Face is called on the run's thread, so a front end whose run is on a
// task gives it a face that passes the call on to the main thread). Ownership: the caller's.
// Failure: nothing fails.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

enum class TXRunPhase : uint8_t {
  Downloading,  // the description, the release and the packages are fetched and checked
  Loading,      // the packages are read as install data
  Installing,   // the run's items are carried out
  RollingBack,  // the run puts back what it changed (a failure, a stop)
  Removing,     // an uninstall removes what a run made
};

// The phase's name for the console and the log: "download", "load", "install", "roll back",
// "remove".
const char* RunPhaseName(TXRunPhase Phase);

class IXRunFace {
 public:
  virtual ~IXRunFace() = default;
  // A phase begins; Text is its words in the run's language ("" when it has none).
  void Phase(TXRunPhase Phase, const std::string& Text);
  // A passing notice while the work goes on.
  void Notice(const std::string& Text);

 protected:
  virtual void ShowPhase(TXRunPhase Phase, const std::string& Text) = 0;
  virtual void ShowNotice(const std::string& Text) = 0;
};
