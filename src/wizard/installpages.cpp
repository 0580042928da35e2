/*
 * Builds the setup's page states and the view gear that connects them to the main window. Each
 * state sets its buttons in Enter, names its next page through NextPage or GetNextPage, and
 * decides Cancel in QueryCancel; the Download and Installing pages start their work in Entered by
 * sending an action notification. TXInstallViewGear::SetEngine creates the page gear, subscribes
 * it to the main window's observable and dock, adds one state per page (with a frame from the dock
 * when there is one), republishes every state notification on its own observable, and starts the
 * gear. Completion notifications on the view gear move to the next page, a retry notification goes
 * back to Welcome, and Detach removes the subscriptions SetEngine made.
 */
#include "wizard/installpages.h"

#include "framework/component.h"
#include "framework/eventlog.h"
#include "locale/lgtable.h"
#include "locale/msgbox.h"

X_CLASS_IMPL(TXInstallWizardPageState);
X_CLASS_IMPL(TXInstallWelcomeWizardPageState);
X_CLASS_IMPL(TXInstallDownloadWizardPageState);
X_CLASS_IMPL(TXInstallComponentsWizardPageState);
X_CLASS_IMPL(TXInstallFolderWizardPageState);
X_CLASS_IMPL(TXInstallIconsWizardPageState);
X_CLASS_IMPL(TXInstallStartWizardPageState);
X_CLASS_IMPL(TXInstallInstallingWizardPageState);
X_CLASS_IMPL(TXInstallFinishWizardPageState);
X_CLASS_IMPL(TXInstallWizardPageGear);
X_CLASS_IMPL(TXInstallViewGear);

namespace {

std::string ApplicationTitle() {
  return Application()->Title;
}

// Publishes the "mode" and "background" controls.
void SetMode(TXInstallWizardPageState& s, bool visible) {
  s.SetControl("mode", "", visible, visible);
}
void SetBackground(TXInstallWizardPageState& s, bool on) {
  s.SetControl("background", "", on, on);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The common base.

void TXInstallWizardPageState::Init() {
  inherited::Init();
  // Stays null when the engine is not a TXInstallWizardEngine; every method below that uses
  // WizardEngine checks it first.
  WizardEngine = dynamic_cast<TXInstallWizardEngine*>(Engine());
}

std::string TXInstallWizardPageState::BackWord() {
  return LgWord(pageword::Back);
}

std::string TXInstallWizardPageState::NextWord() {
  return LgWord(pageword::Next);
}

void TXInstallWizardPageState::EnterOptionPage(TSetupPageID From, bool StartPage) {
  // Page ids are compared by order: entering Folder from Components (a smaller id) records
  // Components as PrevPage, while coming back to Folder from Icons (a larger id) leaves PrevPage
  // unchanged.
  if (From < PageID) PrevPage = From;  // moving forward; moving back keeps what it was
  // When the recorded previous page is Download, Back is hidden, so the first option page after
  // the download offers no way back.
  if (PrevPage == spDownload)
    HideBack();
  else
    ShowBack();
  // Only the Start page replaces the Next caption with the StartNext word; the other option pages
  // show their usual Next.
  if (StartPage)
    SetNext(LgWord(pageword::StartNext), true);
  else
    ShowNext();
  SetCancel(LgWord(pageword::Cancel));
  SetBackground(*this, false);
}

bool TXInstallWizardPageState::AskExit() {
  const int32_t answer = MessageBox(LgWord(pageword::ExitText), LgWord(pageword::ExitCaption),
                                    kIconWarning, TXCmdResumeExitSetup::StaticClass(), 1);
  // Only answer 2 ends the setup; any other answer makes QueryCancel return false and the page
  // stays.
  if (answer != 2) return false;
  if (WizardEngine) WizardEngine->RequestTerminate();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The pages.

void TXInstallWelcomeWizardPageState::Init() {
  inherited::Init();
  PageID = spWelcome;
  NextPage = spDownload;
}

void TXInstallWelcomeWizardPageState::Enter(TSetupPageID) {
  SetMode(*this, true);
  SetBackground(*this, true);
  SetHeader(ApplicationTitle(), "", 0);
  HideBack();
  SetNext(LgWord(pageword::WelcomeNext), true);
  SetCancel(LgWord(pageword::WelcomeCancel));
}

bool TXInstallWelcomeWizardPageState::QueryCancel(TSetupPageID&) {
  // Cancel on Welcome asks for the window to close after the current message instead of ending the
  // application at once.
  if (WizardEngine) WizardEngine->RequestClose();
  return true;
}

void TXInstallDownloadWizardPageState::Init() {
  inherited::Init();
  PageID = spDownload;
}

void TXInstallDownloadWizardPageState::Enter(TSetupPageID) {
  SetMode(*this, false);
  SetBackground(*this, true);
  SetHeader(ApplicationTitle(), "", 0);
  HideBack();
  HideNext();
  SetCancel(LgWord(pageword::Cancel));
}

void TXInstallDownloadWizardPageState::Entered() {
  // SetEngine subscribes the frame's kProcessInitPageData handler to this aspect, so the frame
  // receives the download action as well, and SubscribeAll republishes it on the view gear.
  auto n = NewNotification<TXInstallActionDownload>(this);
  Notify(n.Get());
}

TSetupPageID TXInstallDownloadWizardPageState::GetNextPage() {
  // Evaluated only when the page is left, after the download has loaded the script: Typical skips
  // every option page and goes to Finish, and with no engine the machine returns to Welcome.
  if (!WizardEngine) return spWelcome;
  if (WizardEngine->Typical) return spFinish;
  return WizardEngine->NextOptionPage(PageID);
}

bool TXInstallDownloadWizardPageState::QueryCancel(TSetupPageID&) {
  // While the engine refuses cancelling, the Cancel button does nothing and no question is shown.
  if (!WizardEngine || !WizardEngine->CancelAllowed) return false;
  const int32_t answer = MessageBox(LgWord(pageword::StopText), "", kIconQuestion,
                                    TXCmdStopContinue::StaticClass(), kTagNo);
  if (answer != kTagYes) return false;  // 6: stop
  // The transfer went on while the question was open: an installation that started meanwhile
  // is not stopped (nor its engine freed under it).
  if (!WizardEngine->CancelAllowed) return false;
  // The workflows end first: the transfers that give up when the program ends are not
  // answered as failures (no warning, no retry).
  WizardEngine->EndWork();
  // Ending the application follows EndWork, so the guardians are already terminated before the
  // loop stops.
  WizardEngine->RequestTerminate();
  return true;
}

void TXInstallComponentsWizardPageState::Init() {
  inherited::Init();
  PageID = spComponents;
}

void TXInstallComponentsWizardPageState::Enter(TSetupPageID FromPage) {
  EnterOptionPage(FromPage, false);
}

// Without an engine there is nothing to check for content, so the walk goes straight to Start.
TSetupPageID TXInstallComponentsWizardPageState::GetNextPage() {
  return WizardEngine ? WizardEngine->NextOptionPage(PageID) : spStart;
}

void TXInstallFolderWizardPageState::Init() {
  inherited::Init();
  PageID = spFolder;
}

void TXInstallFolderWizardPageState::Enter(TSetupPageID FromPage) {
  EnterOptionPage(FromPage, false);
}

TSetupPageID TXInstallFolderWizardPageState::GetNextPage() {
  return WizardEngine ? WizardEngine->NextOptionPage(PageID) : spStart;
}

void TXInstallIconsWizardPageState::Init() {
  inherited::Init();
  PageID = spIcons;
  // Icons is the last of the option pages, so it goes to Start without calling NextOptionPage.
  NextPage = spStart;
}

void TXInstallIconsWizardPageState::Enter(TSetupPageID FromPage) {
  EnterOptionPage(FromPage, false);
}

void TXInstallStartWizardPageState::Init() {
  inherited::Init();
  PageID = spStart;
  NextPage = spInstalling;
}

void TXInstallStartWizardPageState::Enter(TSetupPageID FromPage) {
  EnterOptionPage(FromPage, true);
}

void TXInstallInstallingWizardPageState::Init() {
  inherited::Init();
  PageID = spInstalling;
  NextPage = spFinish;
}

void TXInstallInstallingWizardPageState::Enter(TSetupPageID) {
  SetHeader(LgWord(pageword::Installing) + "...", "", 1);
  SetMode(*this, false);
  SetBackground(*this, true);
  HideBack();
  HideNext();
  // With every button hidden and QueryCancel returning false, this page is left only when an
  // install-completed notification calls the gear's NextHandler.
  HideCancel();
}

void TXInstallInstallingWizardPageState::Entered() {
  // This notification starts the installation; the frame receives it through the extra
  // subscription made in SetEngine.
  auto n = NewNotification<TXInstallAction>(this);
  Notify(n.Get());
}

void TXInstallFinishWizardPageState::Init() {
  inherited::Init();
  PageID = spFinish;
}

void TXInstallFinishWizardPageState::Enter(TSetupPageID) {
  if (WizardEngine) {
    // Both flags are set on every entry to Finish, whatever the outcome; RunFinishActions reads
    // them when the window closes and checks itself whether the run succeeded before launching.
    WizardEngine->FinishReached = true;
    WizardEngine->LaunchApp = true;
  }
  SetMode(*this, false);
  SetBackground(*this, true);
  HideBack();
  HideNext();
  SetCancel(LgWord(pageword::FinishCancel));
}

bool TXInstallFinishWizardPageState::QueryCancel(TSetupPageID&) {
  if (WizardEngine) WizardEngine->RequestClose();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The view gear.

namespace {

// One instantiation per state class lets the page table below store plain function pointers.
template <class T>
TXOwn<TXInstallPageStateBase> MakeState(IXEngine* engine, TXInstallFrame* frame) {
  return TXOwn<TXInstallPageStateBase>(CreateInstance<T>(engine, frame));
}

}  // namespace

void TXInstallViewGear::SetEngine(TXInstallWizardEngine* Engine) {
  WizardEngine = Engine;
  if (!Engine) return;
  PageGear = New<TXInstallWizardPageGear>(Engine);
  PageGear->HideAfterShow = true;
  TXInstallWizardPageGear* gear = PageGear.get();

  mainView_ = Engine->MainView;
  // The dock is looked for on the observable itself, then on its container; without a dock no
  // frames are made, and every state gets a null frame.
  dock_ = Supports<IXInstallWizardDock>(mainView_);
  if (!dock_ && mainView_) dock_ = Supports<IXInstallWizardDock>(mainView_->GetContainer());
  gear->Dock = dock_;
  if (dock_) dock_->Attach(gear);

  if (mainView_) {
    mainView_->Subscribe(TXRequestActionAspect::StaticClass(),
                         XHandler<&TXInstallWizardPageGear::HandleRequest>(gear));
    mainView_->Subscribe(TXActionAspect::StaticClass(),
                         XHandler<&TXInstallWizardPageGear::Forward>(gear));
    mainView_->Subscribe(TXActionNextAspect::StaticClass(),
                         XHandler<&TXInstallWizardPageGear::ActionNext>(gear));
    mainView_->Subscribe(TXActionPreviousAspect::StaticClass(),
                         XHandler<&TXInstallWizardPageGear::ActionPrevious>(gear));
  }
  // Cancel requests on the engine go to RefuseCancel, which vetoes them while CancelAllowed is
  // false.
  Engine->Subscribe(TXRequestActionCancelAspect::StaticClass(),
                    XHandler<&TXInstallViewGear::RefuseCancel>(this));
  gear->Subscribe(TXActionCancelAspect::StaticClass(),
                  XHandler<&TXInstallViewGear::ForwardToOwn>(this));
  // Download-completed and install-completed notifications sent on the view gear each advance the
  // page machine by one Next.
  Subscribe(TXDownloadCompletedAspect::StaticClass(),
            XHandler<&TXInstallWizardPageGear::NextHandler>(gear));
  Subscribe(TXInstallCompletedAspect::StaticClass(),
            XHandler<&TXInstallWizardPageGear::NextHandler>(gear));
  Subscribe(TXInstallRetryAspect::StaticClass(), XHandler<&TXInstallViewGear::Retry>(this));

  struct TPage {
    TSetupPageID id;
    TXOwn<TXInstallPageStateBase> (*make)(IXEngine*, TXInstallFrame*);
    const TXClass* extra;  // an aspect of the state that also goes to the frame's page handler
  };
  // The pages are added in this order; only Download and Installing carry an extra aspect for
  // their frame.
  const TPage pages[] = {
      {spWelcome, &MakeState<TXInstallWelcomeWizardPageState>, nullptr},
      {spDownload, &MakeState<TXInstallDownloadWizardPageState>,
       &TXInstallActionDownload::StaticClass()},
      {spComponents, &MakeState<TXInstallComponentsWizardPageState>, nullptr},
      {spFolder, &MakeState<TXInstallFolderWizardPageState>, nullptr},
      {spIcons, &MakeState<TXInstallIconsWizardPageState>, nullptr},
      {spStart, &MakeState<TXInstallStartWizardPageState>, nullptr},
      {spInstalling, &MakeState<TXInstallInstallingWizardPageState>,
       &TXInstallAction::StaticClass()},
      {spFinish, &MakeState<TXInstallFinishWizardPageState>, nullptr},
  };
  for (const TPage& p : pages) {
    TXInstallFrame* frame = dock_ ? dock_->CreatePageFrame(p.id, Engine) : nullptr;
    TXOwn<TXInstallPageStateBase> state = p.make(Engine, frame);
    TXInstallPageStateBase* s = state.get();
    gear->AddPage(std::move(state));
    // The frame's handler is subscribed only when there is both a frame and a non-null
    // kProcessInitPageData handler.
    if (p.extra && frame)
      if (TXNotifyHandler h = frame->MethodAddress(kProcessInitPageData)) s->Subscribe(*p.extra, h);
    s->SubscribeAll(XHandler<&TXInstallViewGear::ForwardToOwn>(this));
  }
  gear->Subscribe(TXWizardPageChangedAspect::StaticClass(),
                  XHandler<&TXInstallViewGear::ReportPage>(this));
  // Called last, after all eight pages are added and the page-changed notification is wired to
  // ReportPage.
  gear->Start();
}

void TXInstallViewGear::ReportPage(IXNotification* Notification) {
  // With no active event sink, page changes are not recorded.
  if (!EventSinkActive()) return;
  auto* a = AspectOf<TXWizardPageChangedAspectOf<TSetupPageID>>(Notification);
  if (!a) return;
  std::string text(TXEnumTraits<TSetupPageID>::Info().NameOf(a->PageID));
  // The mode is the user's choice on the Welcome page, taken when it is left.
  if (a->PageID == spDownload && WizardEngine)
    text += WizardEngine->Typical ? " (Typical)" : " (Advanced)";
  ReportEvent("page", text);
}

void TXInstallViewGear::Detach() {
  if (!PageGear) return;
  TXInstallWizardPageGear* gear = PageGear.get();
  // This removes the four main-window subscriptions that SetEngine gave the gear, and the
  // following lines remove the dock and engine links in the same order they were made.
  if (mainView_) mainView_->RemoveObserver(static_cast<TObject*>(gear));
  if (dock_) dock_->Detach(gear);
  if (WizardEngine) WizardEngine->RemoveObserver(static_cast<TObject*>(this));
  for (auto& page : gear->Pages) {
    // The extra page subscription points at the frame as well.
    if (page->Frame) page->RemoveObserver(ObjectOf(page->Frame));
    page->ReleaseFrame();
  }
  // Removing the gear as an observer of the view gear stops the completion notifications from
  // moving pages; removing this object drops the Retry subscription.
  RemoveObserver(static_cast<TObject*>(gear));  // completion events move nothing any more
  RemoveObserver(static_cast<TObject*>(this));
  gear->Dock = nullptr;
  // Clearing Dock and Current leaves the gear with no pointer into the window or its frames.
  gear->Current = nullptr;
  mainView_ = nullptr;
  dock_ = nullptr;
}

void TXInstallViewGear::BeforeDestruction() {
  // Detach must run while PageGear still exists, since it reads the gear's pages and removes the
  // gear as an observer.
  Detach();
  PageGear.reset();
  inherited::BeforeDestruction();
}

void TXInstallViewGear::RefuseCancel(IXNotification* Notification) {
  auto* request = AspectOf<TXRequestActionAspect>(Notification);
  // The request is marked cancelled only while the engine refuses cancelling; otherwise it passes
  // through unchanged.
  if (request && WizardEngine && !WizardEngine->CancelAllowed) request->Cancelled = true;
}

void TXInstallViewGear::ForwardToOwn(IXNotification* Notification) {
  Notify(Notification);
}

void TXInstallViewGear::Retry(IXNotification*) {
  // A retry restarts the walk at the Welcome page.
  if (PageGear) PageGear->GoTo(spWelcome);
}
