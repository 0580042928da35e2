/*
 * Implements the monitor's mutex, allocated on first use, the class registrations, and the
 * reference counter behind TXManagedObject, whose Release frees an object when its count reaches
 * 0.
 */
#include "framework/objects.h"

std::recursive_mutex& TXMonitor::Get() {
  std::recursive_mutex* m = mutex_.load(std::memory_order_acquire);
  if (m) return *m;
  auto* fresh = new std::recursive_mutex;
  // Two threads may both allocate a mutex; the losing thread's failed exchange loads the winner's
  // mutex into m, and it deletes its own.
  if (mutex_.compare_exchange_strong(m, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;
  return *m;
}

X_CLASS_IMPL(TXObject);
X_CLASS_IMPL(TXInitializableObject);
X_CLASS_IMPL(TXManagedObject);

int32_t TXRefCounter::Increment() {
  switch (RefCountMode) {
    case 1: {
      // Mode 1 uses a separate load and store, which is cheaper than an atomic increment but
      // correct only when one thread does all the counting.
      int32_t v = count_.load(std::memory_order_relaxed) + 1;
      count_.store(v, std::memory_order_relaxed);
      return v;
    }
    case 2:
      return count_.fetch_add(1, std::memory_order_relaxed) + 1;
    default:
      return -1;
  }
}

int32_t TXRefCounter::Decrement() {
  switch (RefCountMode) {
    case 1: {
      int32_t v = count_.load(std::memory_order_relaxed) - 1;
      count_.store(v, std::memory_order_relaxed);
      return v;
    }
    case 2:
      return count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    default:
      return -1;
  }
}

// The count starts at 1, so references taken and dropped inside the constructor (1 to 2 to 1)
// never reach 0 and free the object early.
void TXRefCounter::EndConstruction() {
  if (RefCountMode != 0) Decrement();
  ObjectState = 0;
}

void TXRefCounter::BeginDestruction() {
  if (RefCountMode != 0 && count_.load(std::memory_order_acquire) != 0)
    throw EInvalidOperation("Interface Destruction Error");
  ObjectState = 2;
}

int32_t TXManagedObject::Release() {
  int32_t n = counter_.Decrement();
  if (n == 0) FreeObject(this);
  return n;
}

void TXManagedObject::AfterConstruction() {
  counter_.EndConstruction();
  inherited::AfterConstruction();
}

void TXManagedObject::BeforeDestruction() {
  counter_.BeginDestruction();
  inherited::BeforeDestruction();
}
