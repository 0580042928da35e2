//===- wizard/pagemachine.h - Page states and the page gear, free of widgets -*- C++ -*-===//
//
// The machine that decides which page of a wizard is shown. It is generic over the page id
// (an enumeration whose default value means "no page") and over the host type (what a frame is
// docked into: the main window of a windowed program, a console stand-in in unattended mode).
// It never touches widgets: a page's visible content, its frame, is reached through the
// abstract control interface IXControl, and the window through IXWizardDock.
//
//   TXWizardPageState   one per page: its id, its neighbours (PrevPage, NextPage), its button
//                       and cancel rules (virtual), and the frame it shows and hides. Button,
//                       header and control changes go to the state's observers as aspects.
//   TXWizardPageGear    the pages in order and the current one. GoTo(ID) sends the page left
//                       one update notification (its frame saves) and the page entered one init
//                       notification (its frame loads), in that order, then a page-changed
//                       aspect; HandleRequest answers the window's vetoable requests.
//
// Frame wiring, when a state is created: the frame is hidden; everything the frame's observable
// publishes is forwarded to the state's observers; the frame's handlers named
// "ProcessInitDataNotification", "ProcessInitPageDataNotification",
// "ProcessUpdateDataNotification" and "ProcessUpdatePageDataNotification" (whichever the frame
// answers in MethodAddress) are subscribed on the state for the dialog aspects. ReleaseFrame
// undoes all of it; the owner of the frames calls it (through the view gear) before the frames
// go, so no subscription outlives its frame.
//
// Stray actions: a Next or Back action moves the wizard only while the current page shows that
// button enabled (as it last published it), and a computed target of "no page" means "stay".
// A Next action also asks the page (QueryNext, which asks its frame): a frame whose input
// cannot be taken keeps the page.
// So a queued or keyed Next after a click, or a Back while a download runs, does nothing.
// Completion events use Next without the button check (the working pages hide Next).
//
// Ownership: the gear owns its states; a state does not own its frame. Threads: main thread
// only. Failure: an exception from a frame's handler travels back to the publisher; the machine
// does not catch it. GoTo with an id no page has does nothing.
//===----------------------------------------------------------------------===//
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "framework/engine.h"
#include "wizard/aspects.h"

// What the page machine needs of a page's frame.
template <class THost>
class IXControl : public virtual IInterface {
 public:
  virtual void SetVisible(bool Value) = 0;
  virtual IXObservable* GetObservable() = 0;
  // Gives the frame Parent, makes it fill the parent's client area and shows it.
  virtual void Dock(THost* Parent) = 0;
  virtual void Hide() = 0;
  // The frame's published notification handler of that name, or an empty handler when the
  // frame has none (the names are listed in the file comment).
  virtual TXNotifyHandler MethodAddress(const std::string& Name) = 0;
  // Whether the user's Next may leave the page as the frame's controls stand; a frame that
  // answers false has told the user why. Asked before the page is left, only for the Next
  // button (not for completion events).
  virtual bool QueryNext() { return true; }
};

// What the page machine needs of the window that shows the pages.
template <class THost>
class IXWizardDock : public virtual IInterface {
 public:
  // Subscribes the window to Observable (the page gear): button, control and header changes.
  virtual void Attach(IXObservable* Observable) = 0;
  // Unsubscribes the window from Observable again.
  virtual void Detach(IXObservable* Observable) = 0;
  // The parent of every page frame.
  virtual THost* GetHost() = 0;
};

inline constexpr char kProcessInitData[] = "ProcessInitDataNotification";
inline constexpr char kProcessInitPageData[] = "ProcessInitPageDataNotification";
inline constexpr char kProcessUpdateData[] = "ProcessUpdateDataNotification";
inline constexpr char kProcessUpdatePageData[] = "ProcessUpdatePageDataNotification";

// ---------------------------------------------------------------------------------------------

template <class TPageID, class THost>
class TXWizardPageState : public TXObservable {
  X_TEMPLATE_CLASS(TXWizardPageState, TXObservable, "TXWizardPageState")
 public:
  using TFrame = IXControl<THost>;

  TXWizardPageState(IXEngine* EngineRef, TFrame* AFrame) : TXObservable(EngineRef), Frame(AFrame) {}
  ~TXWizardPageState() override = default;

  bool Active = false;
  TPageID PageID{};
  TPageID PrevPage{};
  TPageID NextPage{};
  TFrame* Frame = nullptr;  // not owned; null after ReleaseFrame
  // The buttons as the page last published them (visible and enabled).
  bool BackAllowed = true;
  bool NextAllowed = true;

  void AfterConstruction() override {
    inherited::AfterConstruction();
    if (!Frame) return;
    Frame->SetVisible(false);
    if (IXObservable* o = Frame->GetObservable())
      o->SubscribeAll(XHandler<&TXWizardPageState::ForwardFrameNotification>(this));
    SubscribeFrame(kProcessInitData, TXDialogInitDataAspect::StaticClass());
    SubscribeFrame(kProcessInitPageData, TXDialogInitPageDataAspect::StaticClass());
    SubscribeFrame(kProcessUpdateData, TXDialogUpdateDataAspect::StaticClass());
    SubscribeFrame(kProcessUpdatePageData, TXDialogUpdatePageDataAspect::StaticClass());
  }

  void BeforeDestruction() override {
    ReleaseFrame();
    inherited::BeforeDestruction();
  }

  // Removes every subscription between this state and its frame and forgets the frame.
  void ReleaseFrame() {
    if (!Frame) return;
    if (IXObservable* o = Frame->GetObservable()) o->RemoveObserver(static_cast<TObject*>(this));
    for (const TXNotifyHandler& h : frameHandlers_) Unsubscribe(h);
    frameHandlers_.clear();
    Frame = nullptr;
  }

  // The page machine's slots, in order.
  virtual void Enter(TPageID FromPage) {}
  virtual void Entered() {}
  virtual void Leaving() {}
  virtual void NotifyInitData(IXNotification* Notification) { Notify(Notification); }
  virtual void NotifyUpdateData(IXNotification* Notification) { Notify(Notification); }
  virtual TPageID GetPrevPage() { return PrevPage; }
  virtual TPageID GetNextPage() { return NextPage; }
  // May the user's Next leave the page: the frame's answer (true without a frame).
  virtual bool QueryNext() { return !Frame || Frame->QueryNext(); }
  // May the wizard be cancelled now; Target may name a page to go to instead.
  virtual bool QueryCancel(TPageID& Target) { return true; }
  // May the window close without asking.
  virtual bool CanClose() { return false; }
  // May the window be sized or maximized.
  virtual bool CanResize() { return false; }
  virtual void ForwardFrameNotification(IXNotification* Notification) { Notify(Notification); }

  // Handlers for subscriptions (same as the slots above).
  void NotifyInitDataHandler(IXNotification* n) { NotifyInitData(n); }
  void NotifyUpdateDataHandler(IXNotification* n) { NotifyUpdateData(n); }

  void SetHeader(const std::string& Title, const std::string& Subtitle, uint8_t HeaderFlag) {
    auto n = NewNotification<TXWizardHeaderChangedAspect>(this);
    n->TypedAspect()->Title = Title;
    n->TypedAspect()->Subtitle = Subtitle;
    n->TypedAspect()->HeaderFlag = HeaderFlag;
    Notify(n.Get());
  }
  void SetControl(const std::string& Name, const std::string& Caption, bool Visible, bool Enabled) {
    PublishControl<TXWizardControlChangedAspect>(Caption, Visible, Enabled, &Name);
  }
  void HideBack() {
    BackAllowed = false;
    PublishControl<TXWizardPreviousButtonChangedAspect>("", false, false);
  }
  void ShowBack() {
    BackAllowed = true;
    PublishControl<TXWizardPreviousButtonChangedAspect>("< " + BackWord(), true, true);
  }
  void HideNext() {
    NextAllowed = false;
    PublishControl<TXWizardNextButtonChangedAspect>("", false, false);
  }
  void ShowNext() { SetNext(NextWord() + " >", true); }
  void SetNext(const std::string& Caption, bool Enabled) {
    NextAllowed = Enabled;
    PublishControl<TXWizardNextButtonChangedAspect>(Caption, true, Enabled);
  }
  void HideCancel() { PublishControl<TXWizardCancelButtonChangedAspect>("", false, false); }
  void SetCancel(const std::string& Caption) {
    PublishControl<TXWizardCancelButtonChangedAspect>(Caption, true, true);
  }

  // Used by the gear.
  void Activate(THost* Host, TPageID From) {
    Active = true;
    Enter(From);
    auto n = NewNotification<TXDialogInitPageDataAspect>(this);
    NotifyInitData(n.Get());
    if (Frame) Frame->Dock(Host);
    Entered();
  }
  void Deactivate() {
    Active = false;
    Leaving();
    if (Frame) Frame->Hide();
  }

 protected:
  // The captions of Back and Next without their arrows; the install pages take them from the
  // language table.
  virtual std::string BackWord() { return "Back"; }
  virtual std::string NextWord() { return "Next"; }

 private:
  template <class A>
  void PublishControl(const std::string& Caption, bool Visible, bool Enabled,
                      const std::string* Name = nullptr) {
    auto n = NewNotification<A>(this);
    A* a = n->TypedAspect();
    if (Name) a->ControlName = *Name;
    a->Caption = Caption;
    a->Visible = Visible;
    a->Enabled = Enabled;
    Notify(n.Get());
  }
  void SubscribeFrame(const char* Name, const TXClass& AspectClass) {
    TXNotifyHandler h = Frame->MethodAddress(Name);
    if (!h) return;
    Subscribe(AspectClass, h);
    frameHandlers_.push_back(h);
  }

  std::vector<TXNotifyHandler> frameHandlers_;
};

// ---------------------------------------------------------------------------------------------

template <class TPageID, class THost>
class TXWizardPageGear : public TXCustomGear {
  X_TEMPLATE_CLASS(TXWizardPageGear, TXCustomGear, "TXWizardPageGear")
 public:
  using TState = TXWizardPageState<TPageID, THost>;
  using TPageChanged = TXWizardPageChangedAspectOf<TPageID>;

  explicit TXWizardPageGear(IXEngine* engine = nullptr) : TXCustomGear(engine) {}

  bool HideAfterShow = false;
  std::vector<TXOwn<TState>> Pages;
  TState* Current = nullptr;
  IXWizardDock<THost>* Dock = nullptr;  // not owned

  void BeforeDestruction() override {
    Current = nullptr;
    Pages.clear();
    inherited::BeforeDestruction();
  }

  void AddPage(TXOwn<TState> State) {
    TState* s = State.get();
    Pages.push_back(std::move(State));
    const TXNotifyHandler forward = XHandler<&TXWizardPageGear::Forward>(this);
    s->Subscribe(TXWizardHeaderShowAspect::StaticClass(), forward);
    s->Subscribe(TXWizardHeaderHideAspect::StaticClass(), forward);
    s->Subscribe(TXWizardHeaderChangedAspect::StaticClass(), forward);
    s->Subscribe(TXWizardControlChangedAspect::StaticClass(), forward);
    s->Subscribe(TXActionNextAspect::StaticClass(), XHandler<&TXWizardPageGear::ActionNext>(this));
    s->Subscribe(TXActionPreviousAspect::StaticClass(),
                 XHandler<&TXWizardPageGear::ActionPrevious>(this));
    Subscribe(TXDialogInitDataAspect::StaticClass(), XHandler<&TState::NotifyInitDataHandler>(s));
    Subscribe(TXDialogUpdateDataAspect::StaticClass(),
              XHandler<&TState::NotifyUpdateDataHandler>(s));
  }

  int IndexOf(TPageID ID) const {
    for (size_t i = 0; i < Pages.size(); ++i)
      if (Pages[i]->PageID == ID) return static_cast<int>(i);
    return -1;
  }
  TState* Page(TPageID ID) const {
    const int i = IndexOf(ID);
    return i < 0 ? nullptr : Pages[static_cast<size_t>(i)].get();
  }

  void GoTo(TPageID ID) {
    const int i = IndexOf(ID);
    if (i < 0) return;
    TState* old = Current;
    TPageID from{};
    if (old) {
      if (old->PageID == ID) return;
      from = old->PageID;
      auto n = NewNotification<TXDialogUpdatePageDataAspect>(this);
      old->NotifyUpdateData(n.Get());
      if (!HideAfterShow) old->Deactivate();
    }
    Current = Pages[static_cast<size_t>(i)].get();
    Current->Activate(Dock ? Dock->GetHost() : nullptr, from);
    if (old && HideAfterShow) old->Deactivate();
    auto changed = NewNotification<TPageChanged>(this);
    changed->TypedAspect()->PageID = ID;
    Notify(changed.Get());
  }

  void Start() override {
    if (!Pages.empty()) GoTo(Pages.front()->PageID);
  }
  // Back and Next as the page answers them; "no page" stays.
  void Previous() {
    if (!Current) return;
    const TPageID target = Current->GetPrevPage();
    if (target != TPageID{}) GoTo(target);
  }
  void Next() {
    if (!Current) return;
    const TPageID target = Current->GetNextPage();
    if (target != TPageID{}) GoTo(target);
  }

  // Handlers. The action handlers honour the buttons the current page shows; NextHandler
  // (completion events) does not.
  void ActionNext(IXNotification*) {
    if (Current && Current->NextAllowed && Current->QueryNext()) Next();
  }
  void ActionPrevious(IXNotification*) {
    if (Current && Current->BackAllowed) Previous();
  }
  void NextHandler(IXNotification*) { Next(); }

  void HandleRequest(IXNotification* Notification) {
    auto* request = AspectOf<TXRequestActionAspect>(Notification);
    if (!Current || !request) return;
    switch (request->Action) {
      case actCancel: {
        TPageID target{};
        if (Current->QueryCancel(target)) {
          if (target != TPageID{}) GoTo(target);
        } else {
          request->Cancelled = true;
        }
        break;
      }
      case actSize:
      case actMaximize:
        if (!Current->CanResize()) request->Cancelled = true;
        break;
      case actClose: {
        if (!Current->CanClose()) {
          TPageID target{};
          if (!Current->QueryCancel(target)) {
            request->Cancelled = true;
            return;
          }
        }
        auto cancel = NewNotification<TXActionCancelAspect>(this);
        cancel->TypedAspect()->Param = 0;
        Notify(cancel.Get());
        break;
      }
      default:
        Forward(Notification);
    }
  }

  void Forward(IXNotification* Notification) { Notify(Notification); }
};
