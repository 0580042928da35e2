/*
 * Keeps an ordered subscription list per observable and delivers each notification to the entries
 * whose aspect class is the notification's class or an ancestor of it. Every subscribe and
 * unsubscribe variant funnels into Add or RemoveMatching. Notify walks the list under its
 * re-entrant monitor and counts nested deliveries in DeliveryDepth; removals made during a
 * delivery only mark entries, and the outermost delivery purges them.
 */
#include "framework/observable.h"

#include "framework/component.h"
#include "framework/engine.h"

X_CLASS_IMPL(TXCustomAspect);
X_CLASS_IMPL(TXDeletedObserverAspect);
X_CLASS_IMPL(AXNotification);
X_CLASS_IMPL(TXObservable);
X_CLASS_IMPL(TXContainedObservable);

TXObservable::TXObservable(IXEngine* engine) : TXManagedObject(0), engine_(engine) {}

TXObservable::~TXObservable() = default;

void TXObservable::Init() {
  inherited::Init();
  observers_ = std::make_unique<TXObserverDataList>();
}

void TXObservable::BeforeDestruction() {
  SetEngine(nullptr);
  inherited::BeforeDestruction();
}

void TXObservable::SetEngine(IXEngine* Engine) {
  if (Engine == engine_) return;
  IXEngine* old = engine_;
  // An engine that is itself this observable is not asked to drop its own messages.
  if (old && ObjectOf(old) != this) old->RemoveMessages(this);
  engine_ = Engine;
}

void TXObservable::Add(const TXClass& aspectClass, TXNotifyHandler handler,
                       const std::string& name) {
  TXObserverDataList& list = *observers_;
  std::lock_guard guard(list.Monitor);
  // The duplicate test ignores the name, so subscribing again under another name keeps the first
  // entry.
  int found = list.IndexOf([&](const TXObserverData& d) {
    return d.AspectClass == &aspectClass && d.Handler == handler;
  });
  if (found < 0) list.Add(TXObserverData{&aspectClass, handler, name});
}

void TXObservable::Subscribe(const std::string& Name, const TXClass& AspectClass,
                             TXNotifyHandler Handler) {
  Add(AspectClass, Handler, Name);
}

void TXObservable::Subscribe(const TXClass& AspectClass, TXNotifyHandler Handler) {
  Add(AspectClass, Handler, {});
}

void TXObservable::SubscribeAll(TXNotifyHandler Handler) {
  Add(TObject::StaticClass(), Handler, {});
}

template <class Match>
void TXObservable::RemoveMatching(Match match, bool firstOnly) {
  TXObserverDataList& list = *observers_;
  std::lock_guard guard(list.Monitor);
  // Only the thread running a delivery can see a depth above 0, because other threads wait on the
  // monitor. Marking keeps indexes stable for the running loop, and skipping entries already
  // marked lets firstOnly mark the first live match.
  if (list.DeliveryDepth > 0) {
    for (TXObserverData& d : list) {
      if (d.AspectClass == &TXDeletedObserverAspect::StaticClass() || !match(d)) continue;
      d.AspectClass = &TXDeletedObserverAspect::StaticClass();
      list.HasDeleted = true;
      if (firstOnly) break;
    }
    return;
  }
  if (firstOnly) {
    int i = list.IndexOf(match);
    if (i >= 0) list.Delete(i);
    return;
  }
  // Walking backwards keeps the indexes still to be visited valid: for A,B,A, removing A deletes
  // index 2, keeps 1, then deletes 0.
  for (int i = list.Count() - 1; i >= 0; --i)
    if (match(list[i])) list.Delete(i);
}

void TXObservable::Unsubscribe(const TXClass& AspectClass, TXNotifyHandler Handler) {
  RemoveMatching(
      [&](const TXObserverData& d) {
        return d.AspectClass == &AspectClass && d.Handler == Handler;
      },
      true);
}

void TXObservable::Unsubscribe(TXNotifyHandler Handler) {
  RemoveMatching([&](const TXObserverData& d) { return d.Handler == Handler; }, false);
}

void TXObservable::RemoveObserver(TObject* Observer) {
  if (!Observer) return;
  // Handlers store the observer's most-derived address, so this matches them whichever base
  // pointer they were bound through.
  const void* id = ObserverIdentity(Observer);
  RemoveMatching([&](const TXObserverData& d) { return d.Handler.Object() == id; }, false);
}

void TXObservable::RemoveObserver(IInterface* Observer) {
  if (!Observer) return;
  const void* id = dynamic_cast<const void*>(Observer);
  RemoveMatching([&](const TXObserverData& d) { return d.Handler.Object() == id; }, false);
}

void TXObservable::Notify(IXNotification* Notification) {
  if (!Notification) return;
  TXObserverDataList& list = *observers_;
  const TXCustomAspect* aspect = Notification->GetAspect();
  const TXClass& aspectClass = aspect ? aspect->ClassType() : TXCustomAspect::StaticClass();

  std::lock_guard guard(list.Monitor);
  ++list.DeliveryDepth;
  // The guard's destructor also runs when a handler throws. It purges marked entries only at the
  // outermost level, while depth is still 1, and then decrements.
  struct EndDelivery {
    TXObserverDataList& list;
    ~EndDelivery() {
      if (list.HasDeleted && list.DeliveryDepth == 1) {
        for (int i = list.Count() - 1; i >= 0; --i)
          if (list[i].AspectClass == &TXDeletedObserverAspect::StaticClass()) list.Delete(i);
        list.HasDeleted = false;
      }
      --list.DeliveryDepth;
    }
  } end{list};

  // Entries appended during the delivery lie past n, and nothing is deleted before the outermost
  // delivery ends, so every index below n stays valid.
  const int n = list.Count();
  for (int i = 0; i < n; ++i) {
    // Re-read the storage every time: a handler may append and so move the entries.
    const TXObserverData& entry = list.Data()[i];
    const TXClass* cls = entry.AspectClass;
    bool call;
    // An entry for class B named "x" receives a notification whose class derives from B only when
    // the notification is named "x"; a marked entry's class is no ancestor of any aspect.
    if (cls == &aspectClass)
      call = true;
    else if (!aspectClass.InheritsFrom(*cls))
      call = false;
    else if (entry.Name.empty())
      call = true;
    else
      call = Notification->GetName() == entry.Name;
    if (!call) continue;
    // Safe although a handler may move the entries: the call reads what it needs from the entry
    // before the handler runs.
    entry.Handler(Notification);
  }
}

// Without an engine, Send and Post both deliver at once on the calling thread.
void TXObservable::Send(IXNotification* Notification) {
  if (engine_)
    engine_->SendMessage(this, Notification);
  else
    Notify(Notification);
}

void TXObservable::Post(IXNotification* Notification) {
  if (engine_)
    engine_->PostMessage(this, Notification);
  else
    Notify(Notification);
}

TObject* TXContainedObservable::GetContainer() const {
  return container_;
}
