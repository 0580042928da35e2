//===- framework/objects.h - Object bases, interfaces and reference counting -*- C++ -*-===//
//
// TXObject          the base of framework objects: Init (owned members), AssignFrom, a monitor.
// TXInitializableObject  adds Initialize, run once construction has finished.
// TXManagedObject   implements IInterface with reference counting chosen per object:
//                     mode 0  not counted: AddRef/Release do nothing and answer -1; the owner
//                             frees the object (FreeObject or TXOwn<T>);
//                     mode 1  counted with plain increments (one thread);
//                     mode 2  counted atomically (objects handed between threads).
//                   A counted object is freed by the Release that brings its count to 0.
//
// Interfaces are abstract classes deriving virtually from IInterface; an object answers an
// interface when it derives from it (Supports / dynamic_cast). TXRef<T> is the one intrusive
// reference type for counted objects and interfaces alike; over a mode-0 object it is a plain
// non-owning reference.
//
// Ownership: owned members are TXOwn<T> (or std::unique_ptr for non-framework types), created in
// Init and freed by the owner's destructor. Threads: Lock/Unlock enter the object's own
// re-entrant monitor; counting in mode 2 is safe from any thread.
// Failure: freeing a counted object whose count is not 0 throws EInvalidOperation
// ("Interface Destruction Error") and leaves the object alive.
//===----------------------------------------------------------------------===//
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "framework/classes.h"

class EInvalidOperation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class EArgumentOutOfRange : public std::out_of_range {
 public:
  EArgumentOutOfRange() : std::out_of_range("Argument out of range") {}
};

// The reference-counted interface root.
class IInterface {
 public:
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

 protected:
  virtual ~IInterface() = default;
};

// Query: the object behind an interface or object pointer as interface I (or nullptr).
template <class I, class From>
I* Supports(From* from) {
  return from ? dynamic_cast<I*>(from) : nullptr;
}

// The framework object behind an interface (or nullptr).
inline TObject* ObjectOf(IInterface* intf) {
  return intf ? dynamic_cast<TObject*>(intf) : nullptr;
}

// Intrusive reference to a counted object or interface.
template <class T>
class TXRef {
 public:
  TXRef() = default;
  TXRef(std::nullptr_t) {}
  TXRef(T* p) : p_(p) { Acquire(); }
  TXRef(const TXRef& o) : p_(o.p_) { Acquire(); }
  TXRef(TXRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // clang-format off
  template <class U>
    requires std::is_convertible_v<U*, T*>
  TXRef(const TXRef<U>& o) : p_(o.Get()) { Acquire(); }
  // clang-format on
  ~TXRef() { Reset(); }

  TXRef& operator=(const TXRef& o) {
    TXRef(o).Swap(*this);
    return *this;
  }
  TXRef& operator=(TXRef&& o) noexcept {
    TXRef(std::move(o)).Swap(*this);
    return *this;
  }
  TXRef& operator=(T* p) {
    TXRef(p).Swap(*this);
    return *this;
  }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) AsIntf(p)->Release();
  }
  void Swap(TXRef& o) noexcept { std::swap(p_, o.p_); }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const TXRef& o) const { return p_ == o.p_; }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }

 private:
  static IInterface* AsIntf(T* p) { return static_cast<IInterface*>(p); }
  void Acquire() {
    if (p_) AsIntf(p_)->AddRef();
  }
  T* p_ = nullptr;
};

// Query into a reference: the interface I of the object behind `from`, or an empty reference.
template <class I, class From>
TXRef<I> QueryRef(From* from) {
  return TXRef<I>(Supports<I>(from));
}

// Creates a counted object and takes the first reference to it.
template <class T, class... A>
TXRef<T> MakeRef(A&&... args) {
  return TXRef<T>(CreateInstance<T>(std::forward<A>(args)...));
}

// A small mutex: one atomic exchange when uncontended, waiting through std::atomic::wait when
// contended (0 free, 1 locked, 2 locked with waiters).
class TXLightMutex {
 public:
  void lock() {
    int expected = 0;
    if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    if (expected != 2) expected = state_.exchange(2, std::memory_order_acquire);
    while (expected != 0) {
      state_.wait(2, std::memory_order_relaxed);
      expected = state_.exchange(2, std::memory_order_acquire);
    }
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  }

 private:
  std::atomic<int> state_{0};
};

// A re-entrant lock: the owning thread enters again without touching the mutex. Cheaper than
// std::recursive_mutex on the uncontended path, which is the common one for observer lists.
class TXReentrantLock {
 public:
  void lock() {
    const uintptr_t self = Self();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  void unlock() {
    if (--depth_ == 0) {
      owner_.store(0, std::memory_order_relaxed);
      mutex_.unlock();
    }
  }
  bool HeldByMe() const { return owner_.load(std::memory_order_relaxed) == Self(); }

 private:
  static uintptr_t Self() {
    static thread_local char tag;
    return reinterpret_cast<uintptr_t>(&tag);
  }
  TXLightMutex mutex_;
  std::atomic<uintptr_t> owner_{0};
  int depth_ = 0;
};

// A re-entrant monitor allocated on first use.
class TXMonitor {
 public:
  TXMonitor() = default;
  TXMonitor(const TXMonitor&) = delete;
  TXMonitor& operator=(const TXMonitor&) = delete;
  ~TXMonitor() { delete mutex_.load(std::memory_order_acquire); }
  void Enter() { Get().lock(); }
  void Leave() { Get().unlock(); }

 private:
  std::recursive_mutex& Get();
  std::atomic<std::recursive_mutex*> mutex_{nullptr};
};

class TXObject : public TObject {
  X_CLASS(TXObject, TObject)
 public:
  void Construct() override { Init(); }
  // Creates owned members; called once, right after the C++ constructor.
  virtual void Init() {}
  // Copies what can be copied from Source; the base copies nothing and answers true.
  virtual bool AssignFrom(TObject* Source) { return true; }
  // Enters / leaves the object's own re-entrant monitor (infinite wait).
  virtual bool Lock() {
    monitor_.Enter();
    return true;
  }
  virtual void Unlock() { monitor_.Leave(); }

 private:
  TXMonitor monitor_;
};

class TXInitializableObject : public TXObject {
  X_CLASS(TXInitializableObject, TXObject)
 public:
  void AfterConstruction() override {
    inherited::AfterConstruction();
    Initialize();
  }
  // Called once after construction has finished; the base does nothing.
  virtual void Initialize() {}
};

// Reference counting shared by TXManagedObject and TXManagedPersistent.
class TXRefCounter {
 public:
  explicit TXRefCounter(uint8_t mode) : RefCountMode(mode) {}
  // 1 while the constructor runs, 0 once construction finished, 2 from the start of destruction.
  uint8_t ObjectState = 1;
  uint8_t RefCountMode;
  int32_t RefCount() const { return count_.load(std::memory_order_relaxed); }

  int32_t Increment();
  // Answers the new count; -1 in mode 0.
  int32_t Decrement();
  void EndConstruction();   // removes the construction reference
  void BeginDestruction();  // throws EInvalidOperation when a counted object is still referenced

 private:
  std::atomic<int32_t> count_{1};
};

class TXManagedObject : public TXObject, public virtual IInterface {
  X_CLASS(TXManagedObject, TXObject)
 public:
  explicit TXManagedObject(uint8_t refCountMode = 0) : counter_(refCountMode) {}

  int32_t AddRef() override { return counter_.Increment(); }
  int32_t Release() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  uint8_t ObjectState() const { return counter_.ObjectState; }
  uint8_t RefCountMode() const { return counter_.RefCountMode; }
  int32_t RefCount() const { return counter_.RefCount(); }

 private:
  TXRefCounter counter_;
};
