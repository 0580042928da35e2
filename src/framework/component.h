//===- framework/component.h - Components, timers and the application object -*- C++ -*-===//
//
// TComponent   an object with an owner and a name; an owner frees the components it owns
//              (last first) when it is destroyed, and a component freed earlier leaves its
//              owner's list.
// TTimer       a component that calls OnTimer every Interval ms while Enabled, through a hidden
//              window of the creating thread (WM_TIMER).
// TApplication the application object: title, hint, minimised state, and the application
//              events that a windowing layer fires (none fire headless). There is one, made on
//              first use by Application(); it owns components that live as long as the program.
//
// Threads: components belong to the thread that created them (the main thread).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "framework/objects.h"
#include "platform/messages.h"

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TXObject {
  X_CLASS(TComponent, TXObject)
 public:
  enum : uint32_t { csDesigning = 1, csDestroying = 2, csLoading = 4 };

  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  void BeforeDestruction() override;

  TComponent* Owner() const { return owner_; }
  std::string Name;
  uint32_t ComponentState = 0;
  intptr_t Tag = 0;

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  TComponent* FindComponent(const std::string& name) const;
  void InsertComponent(TComponent* component);  // takes ownership
  void RemoveComponent(TComponent* component);  // gives ownership back to the caller
  bool Designing() const { return ComponentState & csDesigning; }

 private:
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;  // owned
};

class TTimer : public TComponent {
  X_CLASS(TTimer, TComponent)
 public:
  explicit TTimer(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TTimer() override;
  void AfterConstruction() override;

  TNotifyEvent OnTimer;
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);

 protected:
  virtual void Timer();

 private:
  void Update();
  platform::HWND window_ = 0;
  uint32_t interval_ = 1000;
  bool enabled_ = true;
  bool running_ = false;
};

// A form that a message window can show (implemented by the windowing layer).
class IXForm : public virtual IInterface {
 public:
  virtual void ShowForm() = 0;
};

// Raised to end an operation silently; the exception forwarder ignores it.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

class TApplication : public TComponent {
  X_CLASS(TApplication, TComponent)
 public:
  std::string Title;
  std::string Hint;

  // Window state, driven by the windowing layer; headless these only keep the state.
  std::function<void()> OnRestoreRequest;
  std::function<void()> OnMinimizeRequest;
  std::function<void()> OnBringToFrontRequest;
  bool Minimized() const { return minimized_; }
  void Minimize();
  void Restore();
  void BringToFront();

  // Application events: raised by Minimize, Restore and HandleException.
  TNotifyEvent OnMinimize;
  TNotifyEvent OnRestore;
  std::function<void(TObject* Sender, const std::exception& E)> OnException;

  // Message hooks: called with every message of the application's window until one handles it.
  using TMessageHook = std::function<bool(platform::TMessage& Message)>;
  void HookMainWindow(const void* owner, TMessageHook hook);
  void UnhookMainWindow(const void* owner);
  bool RunHooks(platform::TMessage& Message);

  // Reports an exception through OnException (EAbort is ignored there by listeners).
  void HandleException(TObject* Sender, const std::exception& E);

 private:
  bool minimized_ = false;
  std::vector<std::pair<const void*, TMessageHook>> hooks_;
};

// The application object, created on first use.
TApplication* Application();
// Frees the application object and what it owns (program end; tests).
void FreeApplication();
