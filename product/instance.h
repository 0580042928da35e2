//===- product/instance.h - One running copy of Tervik Calendar -*- C++ -*-===//
//
// The first copy to start holds the named mutex kMutexName and a hidden message window of class
// "TPUtilWindow" titled kWindowTitle (product/identity.h). That window answers the registered
// message "APMActivateApplication": wParam 2 asks the copy to end (OnClose), wParam 0 to come to
// the front (OnActivate with no day), wParam 1 to come to the front showing the day whose
// Julian day number is lParam (OnActivate with that day). A later copy hands over to the first
// (HandOverToRunningCopy) and ends.
//
// The window's messages arrive through the platform message queue of the GUI thread; the Qt
// event loop dispatches them once InstallQtMessagePump (ui/controls/qtloop.h) has run. A WM_QUIT
// taken from that queue ends the Qt loop with its exit code.
//
// Threads: the GUI thread for everything (the window belongs to the thread that claimed).
// Ownership: TRunningInstance owns the mutex and the window; both go with it.
// Failure: Claim answers nullptr while another copy holds the mutex (or the session directory
// is unusable); HandOverToRunningCopy answers what happened.
//===----------------------------------------------------------------------===//
#pragma once

#include <QDate>
#include <QObject>

#include <functional>
#include <memory>

#include "framework/classes.h"


namespace comp {
class TXCoreMsgWindow;
}
namespace platform {
class NamedMutex;
}

namespace calendar {

class TRunningInstance {
 public:
  static std::unique_ptr<TRunningInstance> Claim();
  ~TRunningInstance();
  TRunningInstance(const TRunningInstance&) = delete;
  TRunningInstance& operator=(const TRunningInstance&) = delete;

  std::function<void()> OnClose;
  std::function<void(QDate Day)> OnActivate;  // Day invalid: just come to the front

 private:
  TRunningInstance() = default;
  std::unique_ptr<platform::NamedMutex> mutex_;
  TXOwn<comp::TXCoreMsgWindow> window_;
};

enum class THandOver {
  Delivered,    // the running copy took the request
  NoneRunning,  // nobody holds the mutex: this copy may become the running one
  Failed,       // the mutex is held but no window took the request in time
};

// Sends the running copy wParam 0 (Day invalid) or wParam 1 with Day's Julian day number, and
// keeps trying for up to TimeoutMs while the copy is still starting (mutex held, no window yet).
THandOver HandOverToRunningCopy(QDate Day, int TimeoutMs);

class TCalendarWindow;

// Serves the running copy's requests with the window: close saves the pending note, closes the
// window and quits the Qt loop; activate selects the requested day (if any) and brings the
// window to the front. Until Disconnect the window must outlive the instance's use of it.
void ConnectInstance(TRunningInstance& Instance, TCalendarWindow& Window);
void DisconnectInstance(TRunningInstance& Instance);


}  // namespace calendar
