//===- tasks/guardian.h - Work queued to the main thread while its owner lives -*- C++ -*-===//
//
// A guardian belongs to a page (or any main-thread object) whose background work reports back
// to the main thread. The work calls Queue with a procedure; the procedure runs later on the
// main thread, unless the owner has terminated the guardian by then:
//
//   guardian->Queue([page, v] { page->ShowProgress(v); });   // any thread, never waits
//   ...
//   guardian->Terminate();                                   // the page's destructor
//
// Each queued item holds a counted reference to the guardian, so the guardian outlives every
// item still queued: it is freed when the last reference (the owner's, a task's, an item's)
// goes. Items run in the order queued, when the main thread pumps its messages; an item whose
// guardian is terminated when it runs is dropped without calling its procedure, so work queued
// before Terminate never touches the owner after it. Without the main-thread dispatch
// (InitMainThreadDispatch) items are dropped at once.
//
// Threads: Queue and IsTerminated from any thread; Terminate on the main thread (the thread
// that runs the items), which makes "terminated" final for every item that runs afterwards.
// Failure: an exception from a procedure passes to the main thread's message pump.
//===----------------------------------------------------------------------===//
#pragma once

#include <atomic>
#include <functional>

#include "framework/objects.h"

class IQvGuardian : public virtual IInterface {
 public:
  virtual bool IsTerminated() const = 0;
  virtual void Terminate() = 0;
  virtual void Queue(std::function<void()> Proc) = 0;
};

class TQvGuardian : public TXManagedObject, public virtual IQvGuardian {
  X_CLASS(TQvGuardian, TXManagedObject)
 public:
  TQvGuardian() : TXManagedObject(2) {}

  bool IsTerminated() const override { return terminated_.load(std::memory_order_acquire); }
  void Terminate() override { terminated_.store(true, std::memory_order_release); }
  void Queue(std::function<void()> Proc) override;

 private:
  std::atomic<bool> terminated_{false};
};
