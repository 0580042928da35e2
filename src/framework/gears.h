//===- framework/gears.h - Component gears, gear boxes and message windows -*- C++ -*-===//
//
// The component family (namespace comp, beside the engine family of engine.h):
//   comp::TXGear      a component with command events (OnCommand, OnIntCommand), Enabled, and
//                     the window handle of the box that hosts it.
//   TXGearBox         owns child gears (Gears); Prepare asks every child (all of them, also
//                     after a false answer) and answers true only when all did; window handles
//                     are passed down (an engine box child binds its own window instead).
//   TXEngineBox       a gear box with its own hidden window; WM_HOTKEY asks the children for a
//                     command and runs it through DoIntCommand.
//   TXCoreMsgWindow   the message window: answers "APMActivateApplication" with wParam 2 by
//                     calling OnTerminate (result 1); WM_COPYDATA: UTF-16 text, DataType 1
//                     brings the application forward (restore when minimised, else to front)
//                     before OnWMCopyData runs (result 1); anything else goes to OnXMessage.
//   TXMsgWindow       a message window that forwards the application's events to its own.
//   TXStartTimer      fires once: disables itself, runs OnTimer, frees itself.
//   StartOnce, PostIntCommand  schedule work on the main thread through such timers.
//
// Threads: main thread only. The hidden windows are TPUtilWindow windows of the creating thread
// and are visible to other processes of the user by class and title.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/component.h"

enum TXHitType : uint8_t {
  xhtNone,
  xhtClient,
  xhtCaption,
  xhtSysMenu,
  xhtSize,
  xhtMenu,
  xhtHScroll,
  xhtVScroll,
  xhtMin,
  xhtMax,
  xhtLeft,
  xhtRight,
  xhtTop,
  xhtTopLeft,
  xhtTopRight,
  xhtBottom,
  xhtBottomLeft,
  xhtBottomRight,
  xhtBorder,
  xhtObject,
  xhtClose,
  xhtHelp,
  xhtRoll,
  xhtTray,
  xhtExe,
  xhtMail,
  xhtWeb,
  xhtDownload,
  xhtCgiDownload,
  xhtKeyDownload,
  xhtCustom
};
X_ENUM(TXHitType, "xhtNone", "xhtClient", "xhtCaption", "xhtSysMenu", "xhtSize", "xhtMenu",
       "xhtHScroll", "xhtVScroll", "xhtMin", "xhtMax", "xhtLeft", "xhtRight", "xhtTop",
       "xhtTopLeft", "xhtTopRight", "xhtBottom", "xhtBottomLeft", "xhtBottomRight", "xhtBorder",
       "xhtObject", "xhtClose", "xhtHelp", "xhtRoll", "xhtTray", "xhtExe", "xhtMail", "xhtWeb",
       "xhtDownload", "xhtCgiDownload", "xhtKeyDownload", "xhtCustom");

using TXCommandEvent =
    std::function<void(TObject* Sender, int Monitor, TXHitType Hit, const std::string& HitName,
                       const std::string& Command, const std::string& Args)>;
using TXIntCommandEvent =
    std::function<void(TObject* Sender, int Monitor, TXHitType Hit, const std::string& HitName,
                       int Command, const std::string& Args)>;

namespace comp {

class TXGear : public TComponent {
  X_CLASS(TXGear, TComponent)
 public:
  explicit TXGear(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TXGear() override;
  void BeforeDestruction() override;

  bool Enabled() const { return enabled_; }
  platform::HWND WindowHandle() const { return windowHandle_; }
  TXCommandEvent OnCommand;
  TXIntCommandEvent OnIntCommand;

  virtual void SetEnabled(bool Value) { enabled_ = Value; }
  virtual void Command(TObject* Sender, int Monitor, TXHitType Hit, const std::string& HitName,
                       const std::string& Command, const std::string& Args) {}
  virtual void IntCommand(TObject* Sender, int Monitor, TXHitType Hit, const std::string& HitName,
                          int Command, const std::string& Args) {}
  virtual bool Prepare() { return true; }
  virtual void SetWindowHandle(platform::HWND Value) { windowHandle_ = Value; }
  virtual void ReleaseWindow() {}
  virtual int HotKeyCommand(int HotKeyId) { return 0; }

  // Runs IntCommand, then OnIntCommand when assigned.
  void DoIntCommand(TObject* Sender, int Monitor, TXHitType Hit, const std::string& HitName,
                    int Command, const std::string& Args);

 private:
  bool enabled_ = true;
  platform::HWND windowHandle_ = 0;
};

// The child gears of a box; owns them.
class TXGearList {
 public:
  explicit TXGearList(TComponent* owner) : owner_(owner) {}
  int Count() const { return static_cast<int>(gears_.size()); }
  TXGear* Items(int index) const;
  void Add(TXGear* gear);  // the box's owner side takes ownership
  void Remove(TXGear* gear);
  auto begin() const { return gears_.begin(); }
  auto end() const { return gears_.end(); }

 private:
  TComponent* owner_;
  std::vector<TXGear*> gears_;
};

class TXGearBox : public TXGear {
  X_CLASS(TXGearBox, TXGear)
 public:
  explicit TXGearBox(TComponent* owner = nullptr);
  TXGearList& Gears() { return gears_; }
  bool Prepare() override;
  void SetWindowHandle(platform::HWND Value) override;
  void ReleaseWindow() override;

 private:
  TXGearList gears_;
};

class TXEngineBox : public TXGearBox {
  X_CLASS(TXEngineBox, TXGearBox)
 public:
  explicit TXEngineBox(TComponent* owner = nullptr) : TXGearBox(owner) {}
  ~TXEngineBox() override;
  void AfterConstruction() override;

  platform::HWND Window() const { return window_; }
  virtual void WindowProc(platform::TMessage& Message);
  virtual void BindWindow();
  bool Prepare() override;

 private:
  platform::HWND window_ = 0;
};

using TXHandledMessageEvent = std::function<void(platform::TMessage& Msg, bool& Handled)>;
using TXWMCopyDataEvent =
    std::function<void(TObject* Sender, uintptr_t From, int DataType, const std::string& Data)>;

class TXCoreMsgWindow : public TXEngineBox {
  X_CLASS(TXCoreMsgWindow, TXEngineBox)
 public:
  explicit TXCoreMsgWindow(TComponent* owner = nullptr) : TXEngineBox(owner) {}
  void AfterConstruction() override;

  // The application's events, forwarded by TXMsgWindow.
  TNotifyEvent OnMinimize;
  TNotifyEvent OnRestore;
  std::function<void(TObject* Sender, const std::exception& E)> OnException;
  // Its own events.
  TXHandledMessageEvent OnXMessage;
  TNotifyEvent OnOpen;
  TNotifyEvent OnTerminate;
  TXWMCopyDataEvent OnWMCopyData;

  void WindowProc(platform::TMessage& Message) override;
  virtual void MinimizeApp();
  virtual void RestoreApp();
  virtual void ShowOwnerForm();

 private:
  IXForm* ownerForm_ = nullptr;
};

class TXMsgWindow : public TXCoreMsgWindow {
  X_CLASS(TXMsgWindow, TXCoreMsgWindow)
 public:
  explicit TXMsgWindow(TComponent* owner = nullptr) : TXCoreMsgWindow(owner) {}
  void AfterConstruction() override;
  void BeforeDestruction() override;
};

}  // namespace comp

class TXStartTimer : public TTimer {
  X_CLASS(TXStartTimer, TTimer)
 public:
  explicit TXStartTimer(TComponent* owner = nullptr) : TTimer(owner) {}

 protected:
  void Timer() override;
};

class TXStartComponentTimer : public TXStartTimer {
  X_CLASS(TXStartComponentTimer, TXStartTimer)
 public:
  explicit TXStartComponentTimer(TComponent* owner = nullptr);
  virtual void Fire() {}
};

class TXIntCommandTimer : public TXStartComponentTimer {
  X_CLASS(TXIntCommandTimer, TXStartComponentTimer)
 public:
  explicit TXIntCommandTimer(TComponent* owner = nullptr) : TXStartComponentTimer(owner) {}
  TXIntCommandEvent Target;
  int Monitor = 0;
  TXHitType Hit = xhtNone;
  std::string HitName;
  int Command = 0;
  std::string Args;
  void Fire() override;
};

// A one-shot timer owned by the application object.
TXStartTimer* StartOnce(uint32_t intervalMs, TNotifyEvent handler);

// Schedules Target's IntCommand in 20 ms and, when its OnIntCommand is assigned, that event in
// 50 ms, both with these arguments. The timers are owned by Target, so freeing Target first
// cancels them.
void PostIntCommand(comp::TXGear* Target, int Monitor, TXHitType Hit, const std::string& HitName,
                    int Command, const std::string& Args);
