/*
 * Implements gears, gear boxes, hidden message windows and one-shot timers. A box passes Prepare,
 * window handles and release down its child list. An engine box prepares its children, then binds
 * its own hidden window into them and turns WM_HOTKEY into commands taken from its children. The
 * message windows answer termination and WM_COPYDATA messages and hook the application's events.
 * The timers disable themselves, run their handler and free themselves, which is how StartOnce and
 * PostIntCommand defer work.
 */
#include "framework/gears.h"

#include <algorithm>

#include "framework/engine.h"
#include "framework/strutil.h"

namespace comp {
X_CLASS_IMPL(TXGear);
X_CLASS_IMPL(TXGearBox);
X_CLASS_IMPL(TXEngineBox);
X_CLASS_IMPL(TXCoreMsgWindow);
X_CLASS_IMPL(TXMsgWindow);
}  // namespace comp
X_CLASS_IMPL(TXStartTimer);
X_CLASS_IMPL(TXStartComponentTimer);
X_CLASS_IMPL(TXIntCommandTimer);

namespace comp {

TXGear::~TXGear() {
  // Drops itself from the owning box's list so the box never walks a freed gear.
  if (auto* box = dynamic_cast<TXGearBox*>(Owner())) box->Gears().Remove(this);
}

void TXGear::BeforeDestruction() {
  enabled_ = false;
  inherited::BeforeDestruction();
  if (windowHandle_) ReleaseWindow();
}

void TXGear::DoIntCommand(TObject* Sender, int Monitor, TXHitType Hit, const std::string& HitName,
                          int Command, const std::string& Args) {
  IntCommand(Sender, Monitor, Hit, HitName, Command, Args);
  if (OnIntCommand) OnIntCommand(Sender, Monitor, Hit, HitName, Command, Args);
}

TXGear* TXGearList::Items(int index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRange();
  return gears_[static_cast<size_t>(index)];
}

void TXGearList::Add(TXGear* gear) {
  // Null and already-listed gears are ignored, so a gear appears once; the box's owner component
  // takes ownership through InsertComponent.
  if (!gear || std::find(gears_.begin(), gears_.end(), gear) != gears_.end()) return;
  owner_->InsertComponent(gear);
  gears_.push_back(gear);
}

void TXGearList::Remove(TXGear* gear) {
  std::erase(gears_, gear);
}

TXGearBox::TXGearBox(TComponent* owner) : TXGear(owner), gears_(this) {}

bool TXGearBox::Prepare() {
  bool ok = true;
  // Every child is asked, even after one fails, so each gets its chance to prepare.
  for (TXGear* gear : gears_)
    if (!gear->Prepare()) ok = false;
  return ok;
}

void TXGearBox::SetWindowHandle(platform::HWND Value) {
  TXGear::SetWindowHandle(Value);
  for (TXGear* gear : gears_) {
    // An engine box child binds its own hidden window instead of taking this handle.
    if (auto* engineBox = dynamic_cast<TXEngineBox*>(gear))
      engineBox->BindWindow();
    else
      gear->SetWindowHandle(Value);
  }
}

void TXGearBox::ReleaseWindow() {
  for (TXGear* gear : gears_) gear->ReleaseWindow();
}

TXEngineBox::~TXEngineBox() {
  if (window_) platform::DeallocateHWnd(window_);
}

void TXEngineBox::AfterConstruction() {
  inherited::AfterConstruction();
  // Hidden windows never reach a task bar here, so the tool-window style needs no stand-in.
  window_ = platform::AllocateHWnd([this](platform::TMessage& m) { WindowProc(m); });
}

void TXEngineBox::WindowProc(platform::TMessage& Message) {
  if (Message.Msg == platform::WM_HOTKEY) {
    bool answered = false;
    for (TXGear* gear : Gears()) {
      // Every child is asked. Each non-zero answer runs as an xhtCustom command named after that
      // gear, through this box's DoIntCommand, and a hot key answered by any child skips the
      // default handler.
      int command = gear->HotKeyCommand(static_cast<int>(Message.WParam));
      if (command == 0) continue;
      answered = true;
      DoIntCommand(nullptr, 0, xhtCustom, gear->Name, command, {});
    }
    if (answered) return;
  }
  Message.Result = platform::DefWindowProc(window_, Message);
}

void TXEngineBox::BindWindow() {
  SetWindowHandle(window_);
}

bool TXEngineBox::Prepare() {
  bool ok = inherited::Prepare();
  // Binding after the children have prepared hands every child this box's window handle.
  BindWindow();
  return ok;
}

// ---------------------------------------------------------------------------------------------

void TXCoreMsgWindow::AfterConstruction() {
  inherited::AfterConstruction();
  // At design time no window title or owner form is set up.
  if (Designing()) return;
  platform::SetWindowText(Window(), Application()->Title);
  // Null when the owner is not a form, which makes ShowOwnerForm do nothing.
  ownerForm_ = dynamic_cast<IXForm*>(Owner());
}

void TXCoreMsgWindow::WindowProc(platform::TMessage& Message) {
  if (Message.Msg == APMActivateApplication() && Message.WParam == 2) {
    if (OnTerminate) OnTerminate(this);
    Message.Result = 1;
    return;
  }
  if (Message.Msg == platform::WM_COPYDATA) {
    int dataType = 0;
    std::string text;
    if (auto* data = reinterpret_cast<const platform::COPYDATASTRUCT*>(Message.LParam)) {
      dataType = static_cast<int>(data->dwData);
      if (data->cbData >= 2 && data->lpData) {
        // cbData counts bytes, so an odd trailing byte is dropped: cbData 11 gives 5 UTF-16 units,
        // 10 bytes copied; trailing zero units are then cut off before conversion.
        std::u16string wide(data->cbData / 2, u'\0');
        std::memcpy(wide.data(), data->lpData, wide.size() * 2);
        while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
        text = Utf16ToUtf8(wide);
      }
    }
    if (dataType == 1) {
      if (Application()->Minimized())
        RestoreApp();
      else
        Application()->BringToFront();
    }
    if (OnWMCopyData) OnWMCopyData(this, Message.WParam, dataType, text);
    Message.Result = 1;
    return;
  }
  bool handled = false;
  if (OnXMessage) OnXMessage(Message, handled);
  if (!handled) Message.Result = platform::DefWindowProc(Window(), Message);
}

void TXCoreMsgWindow::MinimizeApp() {
  Application()->Minimize();
}
void TXCoreMsgWindow::RestoreApp() {
  Application()->Restore();
}
void TXCoreMsgWindow::ShowOwnerForm() {
  if (ownerForm_) ownerForm_->ShowForm();
}

void TXMsgWindow::AfterConstruction() {
  inherited::AfterConstruction();
  if (Designing()) return;
  TApplication* app = Application();
  platform::SetWindowText(Window(), app->Title);
  // These assignments replace whatever handlers the application had; BeforeDestruction clears them
  // because the lambdas capture this.
  app->OnMinimize = [this](TObject* s) {
    if (OnMinimize) OnMinimize(s);
  };
  app->OnRestore = [this](TObject* s) {
    if (OnRestore) OnRestore(s);
  };
  app->OnException = [this](TObject* s, const std::exception& e) {
    // EAbort exceptions are not forwarded.
    if (dynamic_cast<const EAbort*>(&e)) return;
    if (OnException) OnException(s, e);
  };
  app->HookMainWindow(this, [this](platform::TMessage& m) {
    bool handled = false;
    if (OnXMessage) OnXMessage(m, handled);
    // A true answer tells the application the message was handled.
    return handled;
  });
}

void TXMsgWindow::BeforeDestruction() {
  if (!Designing()) {
    TApplication* app = Application();
    app->OnMinimize = nullptr;
    app->OnRestore = nullptr;
    app->OnException = nullptr;
    app->UnhookMainWindow(this);
  }
  inherited::BeforeDestruction();
}

}  // namespace comp

// ---------------------------------------------------------------------------------------------

void TXStartTimer::Timer() {
  // Disabled first so it cannot fire again while OnTimer runs; freeing comes last, so nothing may
  // touch the timer after OnTimer returns.
  SetEnabled(false);
  if (OnTimer) OnTimer(this);
  FreeObject(this);
}

TXStartComponentTimer::TXStartComponentTimer(TComponent* owner) : TXStartTimer(owner) {
  // Routes the single tick to the virtual Fire, which subclasses fill in.
  OnTimer = [this](TObject*) { Fire(); };
}

void TXIntCommandTimer::Fire() {
  if (Target) Target(nullptr, Monitor, Hit, HitName, Command, Args);
}

TXStartTimer* StartOnce(uint32_t intervalMs, TNotifyEvent handler) {
  auto* timer = CreateInstance<TXStartTimer>(Application());
  // Configured while disabled; enabling last starts the interval with the handler and interval
  // already in place.
  timer->SetEnabled(false);
  timer->OnTimer = std::move(handler);
  timer->SetInterval(intervalMs);
  timer->SetEnabled(true);
  return timer;
}

namespace {
void ScheduleIntCommand(comp::TXGear* owner, uint32_t intervalMs, TXIntCommandEvent target,
                        int Monitor, TXHitType Hit, const std::string& HitName, int Command,
                        const std::string& Args) {
  auto* timer = CreateInstance<TXIntCommandTimer>(owner);
  timer->SetEnabled(false);
  // Every argument is copied into the timer, so the caller's strings need not outlive the call.
  timer->Target = std::move(target);
  timer->Monitor = Monitor;
  timer->Hit = Hit;
  timer->HitName = HitName;
  timer->Command = Command;
  timer->Args = Args;
  timer->SetInterval(intervalMs);
  timer->SetEnabled(true);
}
}  // namespace

void PostIntCommand(comp::TXGear* Target, int Monitor, TXHitType Hit, const std::string& HitName,
                    int Command, const std::string& Args) {
  if (!Target) return;
  ScheduleIntCommand(
      Target, 20,
      [Target](TObject* s, int m, TXHitType h, const std::string& hn, int c, const std::string& a) {
        Target->IntCommand(s, m, h, hn, c, a);
      },
      Monitor, Hit, HitName, Command, Args);
  // Scheduled only when the event is assigned now; the timer checks it again when it fires, since
  // it may have been cleared in the meantime.
  if (Target->OnIntCommand)
    ScheduleIntCommand(
        Target, 50,
        [Target](TObject* s, int m, TXHitType h, const std::string& hn, int c,
                 const std::string& a) {
          if (Target->OnIntCommand) Target->OnIntCommand(s, m, h, hn, c, a);
        },
        Monitor, Hit, HitName, Command, Args);
}
