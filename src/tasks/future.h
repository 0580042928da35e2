//===- tasks/future.h - Futures, promises and background tasks -*- C++ -*-===//
//
// A future is the outcome of one piece of work that may end on another thread; a promise is
// the same object seen by the code that settles it. QvFuture::Async runs work on a new thread
// and answers its future at once; the caller then registers what should happen with the
// outcome, usually on the main thread:
//
//   QvFuture::Async([](IQvPromise* p) { p->SetValue(Download()); })
//       ->Synchronize()                                 // deliver on the main thread
//       ->OnResult([](const std::any& v) { ... })
//       ->OnError([](const std::string& text) { ... })
//       ->OnDone([](const TQvFutureResult&) {});
//
// Code outside src/tasks reads outcomes typed, through TXTask<T> (tasks/task.h), which checks
// the value's type in one place; this untyped layer is what it is built on.
//
// States
//
//            SetResult / SetValue / SetError (the first one only)
//   pending ------------------------------------------------------> settled
//   handlers are stored                                            value or error, never both;
//   (a new one replaces the old)                                   handlers run at registration
//
//   Settling stores the result, takes the stored handlers out and delivers: the result handler
//   with the value, or the error handler with the text; then the done handler with the whole
//   result. Each handler runs at most once and is released once it has run. Registering on a
//   settled future runs the handler at once on the registering thread: OnResult only for a
//   value, OnError only for an error, OnDone always. The check for "settled" and the storing
//   of a handler are one step under the future's lock, so a handler registered while another
//   thread settles runs exactly once: from the settling or at registration, never both.
//   Later settlings are ignored (SetResult answers false).
//
// Threads
//   Any operation may be called from any thread. Without Synchronize the delivery runs on the
//   settling thread; with it the delivery is queued to the main thread like QueueToMainThread
//   work and the settling thread waits until it has run, so the main thread must keep pumping
//   its messages and must not wait for that thread meanwhile. Being queued, the delivery runs
//   after everything the settling thread queued to the main thread before it (a guardian's
//   progress values): a task's result never overtakes its own earlier reports. Without the
//   main-thread dispatch (no InitMainThreadDispatch) a synchronized delivery from another thread
//   cannot run and is dropped. Handlers registered on a settled future always run on the
//   registering thread. Async starts one new, detached thread per call; the thread holds counted
//   references to the promise and to its work, and ends when the work ends (RunningTasks counts
//   them).
//
// Ownership
//   Futures are counted atomically: create them with MakeRef and hold them with TXRef, never
//   as owned objects (settling holds a reference of its own while it delivers). Stored handlers
//   belong to the future until they run; a handler that holds a reference to its own future keeps
//   it alive until it settles.
//
// Failure
//   An exception thrown by the work of Async, or by the function or procedure of Then_, settles
//   the pending promise with the exception's message (what(); "Unknown exception" for other
//   types); nothing leaves an Async thread. An exception thrown by a handler ends that
//   delivery (the handlers not yet called are dropped) and passes to whoever settled or
//   registered; on an Async thread it is dropped. A future settled with an error and no error
//   handler just stays settled.
//===----------------------------------------------------------------------===//
#pragma once

#include <any>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "framework/objects.h"

// The outcome of a future. Pending while neither is set; a settled result has exactly one.
// Value is engaged for a value, which may itself be an empty std::any (a value of nothing).
struct TQvFutureResult {
  std::optional<std::any> Value;
  std::optional<std::string> Error;

  bool IsPending() const { return !Value && !Error; }
  static TQvFutureResult FromValue(std::any value) {
    TQvFutureResult r;
    r.Value = std::move(value);
    return r;
  }
  static TQvFutureResult FromError(std::string text) {
    TQvFutureResult r;
    r.Error = std::move(text);
    return r;
  }
};

class IQvFuture;
class IQvPromise;

using TQvDoneHandler = std::function<void(const TQvFutureResult& Result)>;
using TQvResultHandler = std::function<void(const std::any& Value)>;
using TQvErrorHandler = std::function<void(const std::string& Text)>;
// Then_: the next step as a function answering its own future, or as a procedure that settles
// the promise it is given.
using TQvThenFunc = std::function<TXRef<IQvFuture>(const std::any& Value)>;
using TQvThenProc = std::function<void(IQvPromise* Promise, const std::any& Value)>;
// Async: the work as a procedure that settles its promise, or as a function answering a future.
using TQvAsyncProc = std::function<void(IQvPromise* Promise)>;
using TQvAsyncFunc = std::function<TXRef<IQvFuture>()>;

class IQvFuture : public virtual IInterface {
 public:
  // Each answers a reference to this future, so calls chain (and the chain keeps it alive even
  // when a handler run at registration drops the caller's last reference).
  virtual TXRef<IQvFuture> Synchronize() = 0;
  virtual TXRef<IQvFuture> OnDone(TQvDoneHandler Handler) = 0;
  virtual TXRef<IQvFuture> OnResult(TQvResultHandler Handler) = 0;
  virtual TXRef<IQvFuture> OnError(TQvErrorHandler Handler) = 0;
  // Register this future's result and error handlers (replacing earlier ones) and answer a new
  // future: a value runs Func / Proc, whose outcome settles the new future; an error settles it
  // with the same text.
  virtual TXRef<IQvFuture> Then_(TQvThenFunc Func) = 0;
  virtual TXRef<IQvFuture> Then_(TQvThenProc Proc) = 0;
};

class IQvPromise : public virtual IQvFuture {
 public:
  // Settle (the first settling only). Pass large values with std::move: settling does not
  // copy them (handing a value on to the next future of Then_ or Async(Func) does).
  virtual void SetValue(std::any Value) = 0;
  virtual void SetError(const std::string& Text) = 0;
};

class TQvFuture : public TXManagedObject, public virtual IQvFuture {
  X_CLASS(TQvFuture, TXManagedObject)
 public:
  TQvFuture() : TXManagedObject(2) {}

  TXRef<IQvFuture> Synchronize() override;
  TXRef<IQvFuture> OnDone(TQvDoneHandler Handler) override;
  TXRef<IQvFuture> OnResult(TQvResultHandler Handler) override;
  TXRef<IQvFuture> OnError(TQvErrorHandler Handler) override;
  TXRef<IQvFuture> Then_(TQvThenFunc Func) override;
  TXRef<IQvFuture> Then_(TQvThenProc Proc) override;

  // Settles with Result and delivers. Answers false, doing nothing, when the future is already
  // settled or Result is pending. A result carrying both keeps the value.
  bool SetResult(TQvFutureResult Result);

  bool IsSettled() const;
  bool IsSynchronized() const;
  TQvFutureResult GetResult() const;  // a copy; pending while not settled

 private:
  struct THandlers {
    TQvDoneHandler Done;
    TQvResultHandler Result;
    TQvErrorHandler Error;
  };
  static void Deliver(const TQvFutureResult& result, THandlers& handlers);

  mutable std::mutex guard_;  // result_, synchronized_, handlers_
  TQvFutureResult result_;
  bool synchronized_ = false;
  THandlers handlers_;
};

class TQvPromise : public TQvFuture, public virtual IQvPromise {
  X_CLASS(TQvPromise, TQvFuture)
 public:
  void SetValue(std::any Value) override {
    SetResult(TQvFutureResult::FromValue(std::move(Value)));
  }
  void SetError(const std::string& Text) override { SetResult(TQvFutureResult::FromError(Text)); }
};

namespace QvFuture {

// Runs Proc with a new promise on a new thread and answers the promise as a future at once.
// Proc settles the promise; an exception from it settles the promise with its message.
TXRef<IQvFuture> Async(TQvAsyncProc Proc);
// Runs Func on a new thread; the future it answers settles the answered one with its value or
// error. An exception from Func, or no future, settles it with an error.
TXRef<IQvFuture> Async(TQvAsyncFunc Func);

// The number of Async threads whose work has not ended yet.
int RunningTasks();

// The process-wide abort: the program is ending and running tasks should give up. Long work
// checks AbortRequested (the transport does, and fails its transfer). Any thread.
// ClearAbort takes the request back (tests; a program that goes on after all).
void RequestAbort();
bool AbortRequested();
void ClearAbort();

// The message of the exception being handled (for use inside a catch block).
std::string CurrentExceptionMessage();

}  // namespace QvFuture
