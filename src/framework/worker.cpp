/*
 * Keeps a worker's terminated state and error, and passes its progress's notifications on as its
 * own. AfterConstruction attaches the shared empty progress, SetProgress moves the subscription to
 * a new progress, and BeforeDestruction drops it. Terminate and Cancel record the outcome, run
 * DoTerminate and then notify observers.
 */
#include "framework/worker.h"

X_CLASS_IMPL(TXTaskTerminatedAspect);
X_CLASS_IMPL(TXEmptyProgress);
X_CLASS_IMPL(TXCustomWorker);

IXProgress* EmptyProgress() {
  // Created on the first call and never freed, so any worker may point at it until the program
  // ends.
  static TXEmptyProgress* progress = CreateInstance<TXEmptyProgress>();  // lives to the end
  return progress;
}

void TXCustomWorker::AfterConstruction() {
  inherited::AfterConstruction();
  // Null selects the shared empty progress, so progress_ is not null again until
  // BeforeDestruction.
  SetProgress(nullptr);
}

void TXCustomWorker::BeforeDestruction() {
  if (progress_) progress_->Unsubscribe(XHandler<&TXCustomWorker::Forward>(this));
  progress_ = nullptr;
  inherited::BeforeDestruction();
}

void TXCustomWorker::SetProgress(IXProgress* progress) {
  if (!progress) progress = EmptyProgress();
  // Returning here keeps the same progress from being subscribed twice.
  if (progress == progress_) return;
  if (progress_) progress_->Unsubscribe(XHandler<&TXCustomWorker::Forward>(this));
  progress_ = progress;
  progress_->SubscribeAll(XHandler<&TXCustomWorker::Forward>(this));
}

void TXCustomWorker::Forward(IXNotification* n) {
  if (Engine())
    Post(n);
  else
    Notify(n);
}

void TXCustomWorker::Reset() {
  Terminated = false;
  Error.Clear();
}

void TXCustomWorker::Terminate(const TXErrorData& E) {
  // Only the first Terminate counts; later calls keep the first error and send nothing.
  if (Terminated) return;
  Terminated = true;
  Error = E;
  DoTerminate();
  auto done = NewNotification<TXOperationTerminatedAspect>(this);
  done->TypedAspect()->OperationName = Name;
  done->TypedAspect()->Error = Error;
  Notify(done.Get());
  auto ended = NewNotification<TXTaskTerminatedAspect>(this);
  Notify(ended.Get());
}

void TXCustomWorker::Cancel() {
  // Unlike Terminate, Cancel has no guard: each call replaces any error with Cancelled, runs
  // DoTerminate again and sends only the task notification.
  Terminated = true;
  Error = TXErrorData{};
  Error.Code = XErr::Cancelled;
  DoTerminate();
  auto ended = NewNotification<TXTaskTerminatedAspect>(this);
  Notify(ended.Get());
}
