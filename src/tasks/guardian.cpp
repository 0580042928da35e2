/*
 * Queues Proc to the main thread with a reference that keeps the guardian alive; Proc runs only if
 * the guardian is not terminated by then.
 */
#include "tasks/guardian.h"

#include <utility>

#include "framework/mainthread.h"

X_CLASS_IMPL(TQvGuardian);

void TQvGuardian::Queue(std::function<void()> Proc) {
  if (!Proc) return;
  QueueToMainThread([guardian = TXRef<TQvGuardian>(this), Proc = std::move(Proc)] {
    if (!guardian->IsTerminated()) Proc();
  });
}
