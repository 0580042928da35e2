//===- framework/worker.h - Workers and progress sinks -*- C++ -*-===//
//
// A worker is the observable face of one piece of background work: its name, whether it has
// terminated (and with which error), and its progress. Long operations of lower layers (the
// container's packing and inflating, filers) take an optional IXWorker and report percentages
// to its Progress; the task layer builds its futures and progress bars on top of this.
//
//   TXCustomWorker   Terminate(E): once; records E, DoTerminate, then notifies a
//                    TXOperationTerminatedAspect (Name, Error) and a TXTaskTerminatedAspect, the
//                    worker being the sender. Cancel: terminated with code 1, DoTerminate, a
//                    TXTaskTerminatedAspect. Reset: running again. From construction to
//                    destruction it passes every notification of its Progress on (Post through
//                    its engine when it has one, else Notify).
//   TXEmptyProgress  the null progress; one instance for the whole program is every new
//                    worker's Progress.
//
// Threads: a worker is used by the thread that runs the work; with an engine its notifications
// reach observers on the engine's thread.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

#include "framework/aspects.h"
#include "framework/errors.h"
#include "framework/observable.h"

class TXTaskTerminatedAspect : public TXCustomAspect {
  X_CLASS(TXTaskTerminatedAspect, TXCustomAspect)
};

// A progress sink. The null object answers 0 and does nothing.
class IXProgress : public virtual IXObservable {
 public:
  virtual int32_t GetPosition() const = 0;
  virtual void SetPosition(int32_t Value) = 0;
  virtual int32_t GetMax() const = 0;
  virtual void SetMax(int32_t Value) = 0;
  virtual void Step() = 0;
  virtual void SetPercent(uint8_t Value) = 0;
  virtual void SetPerMille(uint16_t Value) = 0;
  virtual void SetText(const std::string& Text) = 0;
  virtual void SetMarquee(bool Value) = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void Start(const std::string& Text) = 0;
  virtual void Stop() = 0;
  virtual void Finish() = 0;
};

class TXEmptyProgress : public TXObservable, public virtual IXProgress {
  X_CLASS(TXEmptyProgress, TXObservable)
 public:
  int32_t GetPosition() const override { return 0; }
  void SetPosition(int32_t) override {}
  int32_t GetMax() const override { return 0; }
  void SetMax(int32_t) override {}
  void Step() override {}
  void SetPercent(uint8_t) override {}
  void SetPerMille(uint16_t) override {}
  void SetText(const std::string&) override {}
  void SetMarquee(bool) override {}
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void Start(const std::string&) override {}
  void Stop() override {}
  void Finish() override {}
};

// The program's one null progress.
IXProgress* EmptyProgress();

class IXWorker : public virtual IXObservable {
 public:
  virtual std::string GetName() const = 0;
  virtual void SetName(const std::string& Value) = 0;
  virtual bool IsTerminated() const = 0;
  virtual bool IsCancelled() const = 0;
  virtual TXErrorData GetError() const = 0;
  virtual IXProgress* GetProgress() const = 0;
  virtual void Reset() = 0;
  virtual void Terminate(const TXErrorData& Error) = 0;
  virtual void Cancel() = 0;
};

class TXCustomWorker : public TXObservable, public virtual IXWorker {
  X_CLASS(TXCustomWorker, TXObservable)
 public:
  explicit TXCustomWorker(IXEngine* engine = nullptr) : TXObservable(engine) {}
  void AfterConstruction() override;
  void BeforeDestruction() override;

  std::string Name;
  bool Terminated = false;
  TXErrorData Error;

  std::string GetName() const override { return Name; }
  void SetName(const std::string& Value) override { Name = Value; }
  bool IsTerminated() const override { return Terminated; }
  bool IsCancelled() const override { return Terminated && Error.Code == XErr::Cancelled; }
  TXErrorData GetError() const override { return Error; }
  IXProgress* GetProgress() const override { return progress_; }
  // Replaces the progress (null: the empty one); the worker follows the new one.
  void SetProgress(IXProgress* progress);
  void Reset() override;
  void Terminate(const TXErrorData& E) override;
  void Cancel() override;

 protected:
  virtual void DoTerminate() {}

 private:
  void Forward(IXNotification* n);
  IXProgress* progress_ = nullptr;
};
