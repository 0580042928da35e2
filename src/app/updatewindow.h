//===- app/updatewindow.h - Install --update: the update in a small window -*- C++ -*-===//
//
// Install --update without --silent (the product starts it from its menu) updates the installed
// product in a compact window titled "Install":
//
//   [logo]  Updating Tervik Calendar 1.0 to 1.1 — 1.2 MB to download   (UpdatingText)
//           [=========================                        ]       the run's progress
//           Installing files                                          what the run does
//   ------------------------------------------------------------------ (the wizard's panel)
//                                                          [Cancel]
//
// It looks like the wizard: the product's logo (the setup's "logo", "logo_x2" on a screen that
// is not at 1x) beside the texts on the light page, the button on the panel below.
//
// The work (FindUpdateOffer, then RunUpdate of wizard/update.h) runs on a thread of its own;
// what it learns (the offer, the run's progress, the result) is posted to the window's thread
// and shown there. The window's states:
//
//   Looking   (the line says it looks for an update)  -> Updating when one is offered, else Ended
//   Updating  the bar follows the run's items          -> Ended
//   Ended     updated: the window closes (exit 0) and the product is started again when asked
//             (--restart) or when it was running as the run began (the run closed it: its
//             mutex was held when the run reported first); up to date, failed, cancelled: the
//             line says so and the button is Close (exit 0, 1, 4 as the unattended update, 3
//             cancelled)
//
// Cancel (or closing the window) while it works asks the run to stop (RequestRunStop: a run in
// progress stops before its next item and rolls back) and every transfer to give up
// (QvFuture::RequestAbort); the window waits for the thread and then says the update was
// cancelled. After an update that went through the setup keeps a copy of itself for the product
// (app/setupcopy.h).
//
// With --tour DIR the window saves itself as DIR/01-updating.png once the update is offered and
// DIR/02-<ended>.png at the end (updated, up-to-date, failed, cancelled), prints the texts a
// screen reader finds there, and ends by itself.
//
// Threads: the window and RunUpdateWindow on the main thread; the work thread only touches the
// engine (which the window thread leaves alone until the work has ended) and posts to the window.
// Ownership: the window holds the engine by reference and joins its thread when it goes.
//===----------------------------------------------------------------------===//
#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "app/options.h"

class QLabel;
class QProgressBar;
class QPushButton;
class TXImageObject;
class TXInstallWizardEngine;
struct TXUpdateOffer;
struct TXUpdateResult;

class TXUpdateWindow : public QWidget {
 public:
  enum class TState { Looking, Updating, Ended };
  // How the window ended (valid in Ended).
  enum class TEnd { Updated, UpToDate, Failed, Cancelled };

  // Logo (not owned, may be nullptr) must outlive the window.
  TXUpdateWindow(TXInstallWizardEngine& Engine, const TXSetupOptions& Options,
                 TXImageObject* Logo = nullptr);
  ~TXUpdateWindow() override;

  // Starts the work thread (once).
  void Start();
  // As the Cancel button: asks the work to stop.
  void Cancel();

  TState State() const { return state_; }
  TEnd End() const { return end_; }
  int ExitCode() const { return exitCode_; }
  // Whether the product is started again after an update that went through.
  bool Restarts() const { return restart_ || wasRunning_; }

  QLabel* Line() const { return line_; }
  QLabel* Detail() const { return detail_; }
  QProgressBar* Bar() const { return bar_; }
  QPushButton* Button() const { return button_; }

  // Called on the window's thread when the update has been offered (Updating shown) and when the
  // window has ended (before an updated window closes).
  std::function<void(TState)> OnState;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void Work();
  void ShowOffer(const std::string& Text);
  void ShowProgress(const std::string& Text, int Percent);
  void Finish(TEnd End, int ExitCode, const std::string& Text);
  // The window's height for its texts (its width is fixed).
  void FitHeight();

  TXInstallWizardEngine& engine_;
  const TXSetupOptions options_;
  QLabel* line_ = nullptr;
  QLabel* detail_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* button_ = nullptr;
  std::thread work_;
  std::atomic<bool> cancelled_{false};
  bool restart_ = false;
  bool wasRunning_ = false;  // written by the work thread before it ends; read after the join
  TState state_ = TState::Looking;
  TEnd end_ = TEnd::Failed;
  int exitCode_ = setupexit::Failed;
};

// The update window as the whole program (after RunSetup has read the command line): the
// application, the languages, the engine with the product settings, the window; its exit code.
int RunUpdateWindow(int argc, char** argv, const TXSetupOptions& Options, const char* SetupVersion);
