//===- wizard/installpages.h - The setup's pages, page gear and view gear -*- C++ -*-===//
//
// The page machine (wizard/pagemachine.h) instantiated for the setup: page ids TSetupPageID,
// frames docked into a host object (the main window). One page state per page with the rules
// of its page:
//
//   Welcome     Enter: mode and background on, header, no Back, Next, Cancel.
//               Next: Download. Cancel closes the window; so does the close box.
//   Download    Enter: mode off, background on, header, no Back and no Next, Cancel.
//               Entered: TXInstallActionDownload. Next: Finish when Typical, else the first
//               option page with content. Cancel asks Stop/Continue; inert while the engine
//               refuses cancelling.
//   Components, Folder, Icons, Start
//               Enter: Back unless the page came from Download, Next, Cancel, background off.
//               Next: the next page with content. Cancel asks Resume/Exit.
//   Installing  Enter: header, mode off, background on, no buttons. Entered: TXInstallAction.
//               Next: Finish. Cannot be cancelled or closed.
//   Finish      Enter: arms the finish actions, mode off, background on, Cancel only.
//               Next: none. Cancel closes the window; so does the close box.
//
// The option pages remember where Back leads when they are entered moving forward (a smaller
// page id); moving back to a page keeps it. Next targets are computed when the page is left,
// so the Download page looks at the script only after the download has loaded it.
//
// TXInstallViewGear::SetEngine builds it all for one engine: the page gear, its wiring to the
// main window (IXInstallWizardDock, found behind the engine's MainView), the eight frames
// (made by the dock) and states, the completion and retry events, and shows the Welcome page.
// Detach undoes every subscription on the window and the frames (the window calls it, through
// the engine's DetachView, before its frames go).
//
// Threads: main thread only. Ownership: the engine owns the view gear, the view gear the page
// gear, the page gear the states; the window owns the frames.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

#include "wizard/engine.h"
#include "wizard/pagemachine.h"

// What page frames are docked into: the main window's object.
using TXWizardHost = TObject;
using TXInstallFrame = IXControl<TXWizardHost>;

// The setup's main window as the page machine needs it.
class IXInstallWizardDock : public IXWizardDock<TXWizardHost> {
 public:
  // Makes the frame of Page for Engine; the window owns it and keeps it until the window goes.
  virtual TXInstallFrame* CreatePageFrame(TSetupPageID Page, TXInstallWizardEngine* Engine) = 0;
  // Asks the window to close once the current message has been handled (never at once: the
  // caller may be a handler of the window's own observable).
  virtual void CloseWindow() = 0;
  // Asks the application to end: the current message is finished, then the loop ends.
  virtual void TerminateApplication() = 0;
};

// Word ids of the page machine.
namespace pageword {
inline constexpr uint32_t WelcomeNext = 0x81005E3F;
inline constexpr uint32_t WelcomeCancel = 0x81008C1F;
inline constexpr uint32_t Cancel = 0x8100BEF5;
inline constexpr uint32_t Next = 0x81002000;
inline constexpr uint32_t Back = 0x8100257F;
inline constexpr uint32_t StartNext = 0x81004B54;
inline constexpr uint32_t Installing = 0x8100503A;
inline constexpr uint32_t FinishCancel = 0x810048F4;
inline constexpr uint32_t ExitText = 0x86005AAC;
inline constexpr uint32_t ExitCaption = 0x81009C03;
inline constexpr uint32_t StopText = 0x8600E1E1;
// The Welcome and Finish pages' texts of what happens (%s as noted).
inline constexpr uint32_t WelcomeIntro = 0x82007E40;     // the product's title
inline constexpr uint32_t UpdatedTo = 0x82007E41;        // the running setup's version
inline constexpr uint32_t InstalledIn = 0x82007E42;      // the product's title, its folder
inline constexpr uint32_t StartProduct = 0x82007E43;     // the product's title
inline constexpr uint32_t OpenProductPage = 0x82007E44;
// Names of the window's controls for assistive technology.
inline constexpr uint32_t SetupType = 0x81007E45;
inline constexpr uint32_t Language = 0x81007E46;
inline constexpr uint32_t Folders = 0x81007E47;
// Names of the pages (Installing by its word above; the option pages and Finish by their
// titles) and of the working pages' bars.
inline constexpr uint32_t WelcomePage = 0x81007E48;
inline constexpr uint32_t DownloadPage = 0x8100C192;
inline constexpr uint32_t DownloadProgress = 0x81007E49;
inline constexpr uint32_t InstallationProgress = 0x81007E4A;
}  // namespace pageword

using TXInstallPageStateBase = TXWizardPageState<TSetupPageID, TXWizardHost>;
using TXInstallPageGearBase = TXWizardPageGear<TSetupPageID, TXWizardHost>;

class TXInstallWizardPageState : public TXInstallPageStateBase {
  X_CLASS(TXInstallWizardPageState, TXInstallPageStateBase)
 public:
  using TXInstallPageStateBase::TXInstallPageStateBase;
  TXInstallWizardEngine* WizardEngine = nullptr;  // the engine behind the state's engine

  void Init() override;

 protected:
  std::string BackWord() override;
  std::string NextWord() override;
  // The Enter of the Components, Folder, Icons and Start pages: the PrevPage rule, Back, Next
  // (the Start page's own caption), Cancel, "background" off.
  void EnterOptionPage(TSetupPageID From, bool StartPage);
  // The exit question: Exit ends the application and answers true.
  bool AskExit();
};

class TXInstallWelcomeWizardPageState : public TXInstallWizardPageState {
  X_CLASS(TXInstallWelcomeWizardPageState, TXInstallWizardPageState)
 public:
  using TXInstallWizardPageState::TXInstallWizardPageState;
  void Init() override;
  void Enter(TSetupPageID FromPage) override;
  bool QueryCancel(TSetupPageID& Target) override;
  bool CanClose() override { return true; }
};

class TXInstallDownloadWizardPageState : public TXInstallWizardPageState {
  X_CLASS(TXInstallDownloadWizardPageState, TXInstallWizardPageState)
 public:
  using TXInstallWizardPageState::TXInstallWizardPageState;
  void Init() override;
  void Enter(TSetupPageID FromPage) override;
  void Entered() override;
  TSetupPageID GetNextPage() override;
  bool QueryCancel(TSetupPageID& Target) override;
};

class TXInstallComponentsWizardPageState : public TXInstallWizardPageState {
  X_CLASS(TXInstallComponentsWizardPageState, TXInstallWizardPageState)
 public:
  using TXInstallWizardPageState::TXInstallWizardPageState;
  void Init() override;
  void Enter(TSetupPageID FromPage) override;
  TSetupPageID GetNextPage() override;
  bool QueryCancel(TSetupPageID& Target) override { return AskExit(); }
};

class TXInstallFolderWizardPageState : public TXInstallWizardPageState {
  X_CLASS(TXInstallFolderWizardPageState, TXInstallWizardPageState)
 public:
  using TXInstallWizardPageState::TXInstallWizardPageState;
  void Init() override;
  void Enter(TSetupPageID FromPage) override;
  TSetupPageID GetNextPage() override;
  bool QueryCancel(TSetupPageID& Target) override { return AskExit(); }
};

class TXInstallIconsWizardPageState : public TXInstallWizardPageState {
  X_CLASS(TXInstallIconsWizardPageState, TXInstallWizardPageState)
 public:
  using TXInstallWizardPageState::TXInstallWizardPageState;
  void Init() override;
  void Enter(TSetupPageID FromPage) override;
  bool QueryCancel(TSetupPageID& Target) override { return AskExit(); }
};

class TXInstallStartWizardPageState : public TXInstallWizardPageState {
  X_CLASS(TXInstallStartWizardPageState, TXInstallWizardPageState)
 public:
  using TXInstallWizardPageState::TXInstallWizardPageState;
  void Init() override;
  void Enter(TSetupPageID FromPage) override;
  bool QueryCancel(TSetupPageID& Target) override { return AskExit(); }
};

class TXInstallInstallingWizardPageState : public TXInstallWizardPageState {
  X_CLASS(TXInstallInstallingWizardPageState, TXInstallWizardPageState)
 public:
  using TXInstallWizardPageState::TXInstallWizardPageState;
  void Init() override;
  void Enter(TSetupPageID FromPage) override;
  void Entered() override;
  bool QueryCancel(TSetupPageID& Target) override { return false; }
};

class TXInstallFinishWizardPageState : public TXInstallWizardPageState {
  X_CLASS(TXInstallFinishWizardPageState, TXInstallWizardPageState)
 public:
  using TXInstallWizardPageState::TXInstallWizardPageState;
  void Init() override;
  void Enter(TSetupPageID FromPage) override;
  bool QueryCancel(TSetupPageID& Target) override;
  bool CanClose() override { return true; }
};

class TXInstallWizardPageGear : public TXInstallPageGearBase {
  X_CLASS(TXInstallWizardPageGear, TXInstallPageGearBase)
 public:
  using TXInstallPageGearBase::TXInstallPageGearBase;
};

class TXInstallViewGear : public TXGear {
  X_CLASS(TXInstallViewGear, TXGear)
 public:
  explicit TXInstallViewGear(IXEngine* engine = nullptr) : TXGear(engine) {}

  TXOwn<TXInstallWizardPageGear> PageGear;
  TXInstallWizardEngine* WizardEngine = nullptr;  // not owned

  void BeforeDestruction() override;

  // Builds the pages for Engine and shows the first (see the file comment).
  void SetEngine(TXInstallWizardEngine* Engine);
  // Undoes the subscriptions on the main window and the frames; the page machine stops.
  void Detach();

 private:
  void RefuseCancel(IXNotification* Notification);
  void ForwardToOwn(IXNotification* Notification);
  void Retry(IXNotification* Notification);
  // Tells the event sink (framework/eventlog.h) each page reached: a "page" event with the
  // page's id ("spDownload (Typical)": the Download page with the mode chosen).
  void ReportPage(IXNotification* Notification);
  IXObservable* mainView_ = nullptr;  // where SetEngine subscribed
  IXInstallWizardDock* dock_ = nullptr;
};
