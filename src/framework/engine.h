//===- framework/engine.h - Gears, engines and the application core -*- C++ -*-===//
//
// An engine is an observable that owns a hidden window and a queue of (sender, message) pairs.
// Observables bound to an engine (gears, workers) publish through it:
//   Send  -> SendMessage: queue, then run the whole queue at once on the calling thread;
//   Post  -> PostMessage: queue and wake the engine's window; the queue runs on the thread that
//            owns the window (the main thread) when the wake-up message is dispatched.
// Running the queue takes the oldest pair out under the lock and dispatches it without the lock
// until the queue is empty, so messages queued by a handler run in the same pass. Dispatch: a
// notification goes to its sender's own observers (Notify); a command message to its sender's
// Perform; anything else is dropped.
//
// Wake-ups: at most one wake-up message (WM_APP + 200) waits for an engine at a time, and its
// window procedure also removes any further ones from the thread's queue before running the
// queue, so a burst of posts costs one queue run. A WM_QUIT met while removing them is posted
// again, so the program still ends.
//
// Lifecycle: engines are created on the main thread and freed explicitly (mode 0). An observable
// that is destroyed or rebinds detaches first (SetEngine), which removes its queued messages, so
// a posted notification never reaches a freed sender. Destroying an engine drops what is queued.
//
// Threads: PostMessage and RemoveMessages from any thread; everything else on the engine's
// thread. Background code uses Post, never Send.
// Failure: an exception from a handler leaves the queue consistent (the pair was taken out
// first) and propagates; the remaining messages run on the next post or send.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/aspects.h"
#include "framework/datetime.h"
#include "framework/observable.h"
#include "platform/messages.h"

using platform::HWND;
using platform::TMessage;

// The engine's wake-up message.
inline constexpr uint32_t WM_XENGINE_WAKEUP = platform::WM_APP + 200;  // 0x80C8

// A message that is not a notification: a test and an action.
class IXCommandMessage : public virtual IXMessage {
 public:
  IXCommandMessage* AsCommand() override { return this; }
  virtual bool CanExecute() = 0;
  virtual void Execute() = 0;
};

class IXGearable : public virtual IXObservable {
 public:
  virtual void Perform(IXMessage* Message) = 0;
  virtual void Perform2(IXMessage* Message) = 0;
  virtual void PostMessage(IXMessage* Message) = 0;
  virtual void SendMessage(IXMessage* Message) = 0;
};

class IXGear : public virtual IXGearable {
 public:
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual IInterface* Query(const std::string& Key) = 0;
  virtual std::string GetName() const = 0;
  virtual bool GetActive() const = 0;
  virtual void SetActive(bool Value) = 0;
};

class IXEngine : public virtual IXGear {
 public:
  using IXGearable::PostMessage;
  using IXGearable::SendMessage;
  virtual void RemoveMessages(TObject* Sender) = 0;
  virtual void SendMessage(TObject* Sender, IXMessage* Message) = 0;
  virtual void PostMessage(TObject* Sender, IXMessage* Message) = 0;
  virtual IXGear* FindGear(const std::string& Name) = 0;
  virtual const std::vector<TXRef<IXGear>>& GetGears() const = 0;

  // The first gear named Name, as its interface I (nullptr when absent or lacking I).
  template <class I>
  I* FindGearAs(const std::string& Name) {
    return Supports<I>(FindGear(Name));
  }
};

class IXHandle : public virtual IInterface {
 public:
  virtual HWND GetHandle() const = 0;
};

// ---------------------------------------------------------------------------------------------

class TXCustomGear : public TXObservable, public virtual IXGear {
  X_CLASS(TXCustomGear, TXObservable)
 public:
  explicit TXCustomGear(IXEngine* engine = nullptr) : TXObservable(engine) {}

  std::string GearName;
  bool Active = false;

  // Runs a command message's Execute when its CanExecute answers true.
  virtual void ProcessMessage(IXMessage* Message);
  void Perform(IXMessage* Message) override { ProcessMessage(Message); }
  void Perform2(IXMessage* Message) override { ProcessMessage(Message); }
  void PostMessage(IXMessage* Message) override;
  void SendMessage(IXMessage* Message) override;
  void Start() override {}
  void Stop() override {}
  IInterface* Query(const std::string& Key) override { return nullptr; }
  std::string GetName() const override { return GearName; }
  bool GetActive() const override { return Active; }
  void SetActive(bool Value) override { Active = Value; }
  IXGearable* AsGearable() override { return this; }
};

class TXGear : public TXCustomGear {
  X_CLASS(TXGear, TXCustomGear)
 public:
  using TXCustomGear::TXCustomGear;
};

class TXMessageQueue {
 public:
  struct Entry {
    TObject* Sender = nullptr;
    TXRef<IXMessage> Message;
  };
  // Appends; answers true when the caller should post a wake-up (none is pending).
  bool Push(TObject* sender, IXMessage* message);
  bool Pop(Entry& out);
  int Count() const;
  void Remove(TObject* sender);
  void Clear();
  // Called when the wake-up is handled: the next Push asks for a new one.
  void WakeupTaken();

 private:
  mutable std::mutex lock_;
  TXQueue<Entry> queue_;
  bool wakeupPending_ = false;
};

class TXCustomEngine : public TXCustomGear, public virtual IXEngine {
  X_CLASS(TXCustomEngine, TXCustomGear)
 public:
  TXCustomEngine();
  ~TXCustomEngine() override;
  void Init() override;
  void BeforeDestruction() override;

  using TXCustomGear::PostMessage;
  using TXCustomGear::SendMessage;
  void RemoveMessages(TObject* Sender) override;
  void SendMessage(TObject* Sender, IXMessage* Message) override;
  void PostMessage(TObject* Sender, IXMessage* Message) override;
  IXGear* FindGear(const std::string& Name) override;
  const std::vector<TXRef<IXGear>>& GetGears() const override { return gears_; }
  void AddGear(IXGear* gear) { gears_.emplace_back(gear); }

  void Start() override;
  void Stop() override;

  virtual HWND GetWindowHandle() const { return handle_ ? handle_->GetHandle() : 0; }
  virtual void WindowProc(TMessage& Message);

  // Takes and dispatches pairs until the queue is empty.
  void RunQueue();
  int QueuedCount() const { return queue_->Count(); }

 protected:
  IXHandle* handle_ = nullptr;  // not owned here (TXEngine owns its handle manager)

 private:
  void Dispatch(TObject* sender, IXMessage* message);
  std::unique_ptr<TXMessageQueue> queue_;
  std::vector<TXRef<IXGear>> gears_;
};

class TXHandleManager : public TXManagedObject, public virtual IXHandle {
  X_CLASS(TXHandleManager, TXManagedObject)
 public:
  explicit TXHandleManager(platform::TWndMethod proc = {}, std::string className = "TPUtilWindow");
  ~TXHandleManager() override;
  HWND GetHandle() const override { return window_; }

 private:
  HWND window_ = 0;
};

class TXEngine : public TXCustomEngine {
  X_CLASS(TXEngine, TXCustomEngine)
 public:
  void Init() override;
  ~TXEngine() override;
  TXHandleManager* HandleManager() const { return handleManager_.get(); }

 private:
  TXOwn<TXHandleManager> handleManager_;
};

class TXAPCoreApp;

// A window hook of the application engine: called with every message of its window.
struct TXWindowHook {
  const void* Object = nullptr;  // identity for removal
  std::function<void(TMessage&)> Proc;
};

class TXAppEngine : public TXEngine {
  X_CLASS(TXAppEngine, TXEngine)
 public:
  explicit TXAppEngine(TXAPCoreApp* app = nullptr) : app_(app) {}
  TXLiteList<TXWindowHook> WindowHooks;
  void AddWindowHook(const void* object, std::function<void(TMessage&)> proc);
  void RemoveWindowHooks(const void* object);
  void WindowProc(TMessage& Message) override;

 private:
  TXAPCoreApp* app_;
};


class TXAPCoreApp : public TXInitializableObject {
  X_CLASS(TXAPCoreApp, TXInitializableObject)
 public:
  TXAPCoreApp();
  ~TXAPCoreApp() override;
  void Init() override;

  bool Terminated = false;
  TXAppEngine* AppEngine() const { return appEngine_.get(); }

  virtual TDateTime Now() const;
  virtual TDateTime NowUTC() const;
  virtual TDateTime Today() const;
  virtual TDateTime TimeOfDay() const;
  virtual void GetTicks(uint32_t& Ticks) const;
  virtual void Elapsed(uint32_t& Ticks) const;

  // The application is ending: publishes TXAppTerminatedAspect to the engine's observers the
  // first time; later calls do nothing.
  void Terminate();
  // Runs the main thread's message loop until WM_QUIT, which is handed to the application
  // engine's window procedure (publishing the end). Answers the quit's exit code.
  int Run();

 private:
  TXOwn<TXAppEngine> appEngine_;
};

// The program-wide application core (nullptr when none exists).
TXAPCoreApp* CoreApp();

// The registered message "APMActivateApplication".
uint32_t APMActivateApplication();

// Asks other programs to end: for each line of titles, every top-level window of class
// "TPUtilWindow" whose text is exactly that line (compared case-sensitively) is
// sent APMActivateApplication with wParam 2, lParam 0 and a time-out of 5000 ms, with a pause
// of 100 ms after each. Answers whether at least one window was found.
bool RequestAppsToEnd(const std::string& titles, uint32_t timeoutMs = 5000, uint32_t pauseMs = 100);
