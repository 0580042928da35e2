//===- framework/observable.h - Observables, notifications, subscriptions -*- C++ -*-===//
//
// A publisher wraps an event object (an aspect, a TXCustomAspect descendant) in a counted
// notification and hands it to an observable, which calls every observer subscribed to the
// aspect's class or to one of its ancestors (TObject's class means every aspect).
//
//   auto n = NewNotification<TXActionNextAspect>(this);   // aspect created, owned by n
//   gear->Notify(n.Get());                                 // or Send / Post through the engine
//
//   observable->Subscribe(TXActionAspect::StaticClass(), TXNotifyHandler(this, &Me::OnAction));
//   ...                                                    // before the observer goes:
//   observable->RemoveObserver(this);
//
// Subscription list rules
//   * Entries keep the order in which they were added; a second subscription with the same
//     class and handler (code and object) is ignored, whatever its name.
//   * Delivery holds the list's re-entrant monitor for the whole delivery, handler calls
//     included, and runs by index over the entries that existed when it started: entries added
//     during a delivery are not called by it.
//   * Unsubscribing while a delivery runs (on this thread, nested or not) only marks the entry
//     (its class becomes TXDeletedObserverAspect, which nothing matches); marked entries are
//     removed when the outermost delivery ends. So a running delivery never skips or repeats an
//     entry.
//   * Handlers may subscribe, unsubscribe, notify again (nested delivery) and destroy other
//     observers; they must not destroy the observable they are called from.
//   * An exception from a handler ends the delivery (depth and lock restored) and reaches the
//     publisher.
//
// Ownership: the list keeps only a handler's code and object; observers are not counted and
// must unsubscribe before they are destroyed. A notification lives as long as some reference
// to it (it is counted atomically, so it may cross threads through an engine queue); its
// aspect is freed with it.
//
// Threads: Notify runs handlers on the calling thread. Background code publishes with Post on
// an observable that has an engine, so handlers run on the engine's (main) thread.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstring>
#include <mutex>
#include <string>

#include "framework/lists.h"
#include "framework/objects.h"

class IXEngine;
class TComponent;
class IXNotification;

// ---------------------------------------------------------------------------------------------
// Aspects: the root of every event object.

class TXCustomAspect : public TXObject {
  X_CLASS(TXCustomAspect, TXObject)
};

// Marks an entry deleted during a delivery. Never instantiated; derives from the root class
// only, so no aspect inherits from it and a marked entry never matches.
class TXDeletedObserverAspect : public TObject {
  X_CLASS(TXDeletedObserverAspect, TObject)
};

// ---------------------------------------------------------------------------------------------
// Handlers: an object and one of its member functions, comparable separately.

class TXNotifyHandler {
 public:
  TXNotifyHandler() = default;

  // From a member function known only at run time.
  template <class C>
  TXNotifyHandler(C* object, void (C::*method)(IXNotification*)) {
    Bind(object, method);
    thunk_ = &CallDynamic<C>;
  }

  // From a member function known at compile time: one indirect call less per delivery.
  // Compares equal to the run-time form of the same object and method.
  template <auto Method, class C>
  static TXNotifyHandler Of(C* object) {
    TXNotifyHandler h;
    h.Bind(object, static_cast<void (C::*)(IXNotification*)>(Method));
    h.thunk_ = &CallStatic<C, Method>;
    return h;
  }

  void operator()(IXNotification* n) const { thunk_(target_, code_, n); }
  explicit operator bool() const { return thunk_ != nullptr; }

  // The observer object (its most-derived address).
  const void* Object() const { return identity_; }
  bool SameCode(const TXNotifyHandler& o) const {
    return classTag_ == o.classTag_ && std::memcmp(code_, o.code_, sizeof(code_)) == 0;
  }
  bool operator==(const TXNotifyHandler& o) const {
    return identity_ == o.identity_ && SameCode(o);
  }

 private:
  using Thunk = void (*)(void* target, const unsigned char* code, IXNotification* n);

  template <class C>
  static const void* ClassTag() {
    static const char tag = 0;
    return &tag;
  }

  template <class C>
  void Bind(C* object, void (C::*method)(IXNotification*)) {
    static_assert(sizeof(method) <= sizeof(code_), "member pointer too large");
    std::memcpy(code_, &method, sizeof(method));
    target_ = object;
    if constexpr (std::is_polymorphic_v<C>)
      identity_ = dynamic_cast<const void*>(object);
    else
      identity_ = object;
    classTag_ = ClassTag<C>();
  }

  // The thunks take everything from their arguments before calling the handler, so the handler
  // may move the object this was called on (an observer list growing during a delivery).
  template <class C>
  static void CallDynamic(void* target, const unsigned char* code, IXNotification* n) {
    void (C::*method)(IXNotification*);
    std::memcpy(&method, code, sizeof(method));
    (static_cast<C*>(target)->*method)(n);
  }

  template <class C, auto Method>
  static void CallStatic(void* target, const unsigned char*, IXNotification* n) {
    (static_cast<C*>(target)->*Method)(n);
  }

  void* target_ = nullptr;
  const void* identity_ = nullptr;
  const void* classTag_ = nullptr;
  Thunk thunk_ = nullptr;
  unsigned char code_[2 * sizeof(void*)] = {};
};

// A handler for this->Method: XHandler<&TMe::OnChange>(this).
template <auto Method, class C>
TXNotifyHandler XHandler(C* object) {
  return TXNotifyHandler::Of<Method>(object);
}

// The identity that TXNotifyHandler::Object() compares with.
inline const void* ObserverIdentity(const TObject* observer) {
  return observer ? dynamic_cast<const void*>(observer) : nullptr;
}

// One subscription.
struct TXObserverData {
  const TXClass* AspectClass = nullptr;
  TXNotifyHandler Handler;
  std::string Name;
};

// Treats two entries as equal when class, handler code, handler object and name are equal.
struct TXObserverDataComparer {
  bool Equals(const TXObserverData& a, const TXObserverData& b) const {
    return a.AspectClass == b.AspectClass && a.Handler == b.Handler && a.Name == b.Name;
  }
};

class TXObserverDataList : public TXLiteList<TXObserverData> {
 public:
  int DeliveryDepth = 0;
  bool HasDeleted = false;
  TXReentrantLock Monitor;
};

// ---------------------------------------------------------------------------------------------
// Messages and notifications.

class IXCommandMessage;

class IXMessage : public virtual IInterface {
 public:
  // Fast queries for the engine's dispatch.
  virtual IXNotification* AsNotification() { return nullptr; }
  virtual IXCommandMessage* AsCommand() { return nullptr; }
};

class IXNotification : public virtual IXMessage {
 public:
  IXNotification* AsNotification() override { return this; }
  virtual std::string GetName() const = 0;
  virtual TObject* GetSender() const = 0;
  virtual TXCustomAspect* GetAspect() const = 0;
};

class AXNotification : public TXManagedObject, public virtual IXNotification {
  X_CLASS(AXNotification, TXManagedObject)
 public:
  // Counted atomically: a notification posted from a worker is held by two threads.
  AXNotification(TObject* sender, TXOwn<TXCustomAspect> aspect, std::string name = {})
      : TXManagedObject(2), Name(std::move(name)), Sender(sender), Aspect(std::move(aspect)) {}
  std::string GetName() const override { return Name; }
  TObject* GetSender() const override { return Sender; }
  TXCustomAspect* GetAspect() const override { return Aspect.get(); }

  std::string Name;
  TObject* Sender;  // not owned, may be null
  TXOwn<TXCustomAspect> Aspect;
};

template <class T>
class TXNotification : public AXNotification {
 public:
  using AXNotification::AXNotification;
  T* TypedAspect() const { return static_cast<T*>(Aspect.get()); }
};

// Creates the aspect T (fresh, with its defaults) and a counted notification carrying it.
template <class T>
TXRef<TXNotification<T>> NewNotification(TObject* sender, std::string name = {}) {
  return MakeRef<TXNotification<T>>(sender, TXOwn<TXCustomAspect>(New<T>().release()),
                                    std::move(name));
}

// The aspect of a notification as T, or nullptr when it is of another class.
template <class T>
T* AspectOf(IXNotification* n) {
  return n ? dynamic_cast<T*>(n->GetAspect()) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Observables.

class IXObservable : public virtual IInterface {
 public:
  virtual void Subscribe(const std::string& Name, const TXClass& AspectClass,
                         TXNotifyHandler Handler) = 0;
  virtual void Subscribe(const TXClass& AspectClass, TXNotifyHandler Handler) = 0;
  virtual void SubscribeAll(TXNotifyHandler Handler) = 0;
  virtual void Unsubscribe(const TXClass& AspectClass, TXNotifyHandler Handler) = 0;
  virtual void Unsubscribe(TXNotifyHandler Handler) = 0;
  virtual void RemoveObserver(TObject* Observer) = 0;
  virtual void RemoveObserver(IInterface* Observer) = 0;
  virtual void Notify(IXNotification* Notification) = 0;
  virtual void Send(IXNotification* Notification) = 0;
  virtual void Post(IXNotification* Notification) = 0;
  virtual TObject* GetContainer() const = 0;
};

class TXObservable : public TXManagedObject, public virtual IXObservable {
  X_CLASS(TXObservable, TXManagedObject)
 public:
  explicit TXObservable(IXEngine* engine = nullptr);
  ~TXObservable() override;

  void Init() override;
  void BeforeDestruction() override;

  void Subscribe(const std::string& Name, const TXClass& AspectClass,
                 TXNotifyHandler Handler) override;
  void Subscribe(const TXClass& AspectClass, TXNotifyHandler Handler) override;
  void SubscribeAll(TXNotifyHandler Handler) override;
  void Unsubscribe(const TXClass& AspectClass, TXNotifyHandler Handler) override;
  void Unsubscribe(TXNotifyHandler Handler) override;
  void RemoveObserver(TObject* Observer) override;
  void RemoveObserver(IInterface* Observer) override;
  void Notify(IXNotification* Notification) override;
  void Send(IXNotification* Notification) override;
  void Post(IXNotification* Notification) override;
  TObject* GetContainer() const override { return nullptr; }
  IXObservable* AsObservable() override { return this; }

  // Changing the engine removes this object's queued messages from the old engine.
  virtual void SetEngine(IXEngine* Engine);
  IXEngine* Engine() const { return engine_; }
  const TXObserverDataList& Observers() const { return *observers_; }

  // Typed conveniences.
  template <class A, class C>
  void Subscribe(C* observer, void (C::*method)(IXNotification*)) {
    Subscribe(A::StaticClass(), TXNotifyHandler(observer, method));
  }

 private:
  void Add(const TXClass& aspectClass, TXNotifyHandler handler, const std::string& name);
  template <class Match>
  void RemoveMatching(Match match, bool firstOnly);

  IXEngine* engine_ = nullptr;  // an engine is its own engine: never counted
  std::unique_ptr<TXObserverDataList> observers_;
};

class TXContainedObservable : public TXObservable {
  X_CLASS(TXContainedObservable, TXObservable)
 public:
  TXContainedObservable(TComponent* container = nullptr, IXEngine* engine = nullptr)
      : TXObservable(engine), container_(container) {}
  TObject* GetContainer() const override;

 private:
  TComponent* container_;
};
