// Subscriptions and delivery, with small disruptive observers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/aspects.h"

namespace {

// Records what it receives; optional behaviour runs inside the handler.
class TRecorder : public TObject {
 public:
  // Logs "name:aspect class" for each delivery; the optional during hook runs after the log entry,
  // so it can disturb the subject in the middle of a delivery.
  explicit TRecorder(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}
  void OnAspect(IXNotification* n) {
    log_->push_back(name_ + ":" + std::string(n->GetAspect()->ClassName()));
    if (during) during(n);
  }
  // A second method, so that the same object can stand behind a different handler.
  void OnOther(IXNotification* n) { log_->push_back(name_ + ":other"); }
  // A handler is identified by object and method together, which is what Unsubscribe and duplicate
  // checks compare.
  TXNotifyHandler Handler() { return TXNotifyHandler(this, &TRecorder::OnAspect); }
  std::function<void(IXNotification*)> during;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class ObservableTest : public ::testing::Test {
 protected:
  void SetUp() override { subject = New<TXObservable>(); }
  template <class A>
  void Publish(std::string name = {}) {
    // Builds a notification of aspect A with an optional name and delivers it synchronously.
    auto n = NewNotification<A>(nullptr, std::move(name));
    subject->Notify(n.Get());
  }
  TXOwn<TXObservable> subject;
  std::vector<std::string> log;
};

TEST_F(ObservableTest, BaseSubscriptionsReceiveDerivedAspects) {
  TRecorder base("base", &log), next("next", &log), all("all", &log);
  subject->Subscribe(TXActionAspect::StaticClass(), base.Handler());
  subject->Subscribe(TXActionNextAspect::StaticClass(), next.Handler());
  subject->SubscribeAll(all.Handler());
  // A subscription to a class also receives aspects derived from it, SubscribeAll receives
  // everything, and within one delivery the handlers run in subscription order.
  Publish<TXActionNextAspect>();
  Publish<TXActionPreviousAspect>();
  Publish<TXActionCancelAspect>();
  Publish<TXActionAspect>();
  Publish<TXShownAspect>();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "base:TXActionNextAspect", "next:TXActionNextAspect", "all:TXActionNextAspect",
                     "base:TXActionPreviousAspect", "all:TXActionPreviousAspect",
                     "base:TXActionCancelAspect", "all:TXActionCancelAspect", "base:TXActionAspect",
                     "all:TXActionAspect", "all:TXShownAspect"}));
}

TEST_F(ObservableTest, SameClassAndHandlerTwiceKeepsTheFirstEntry) {
  TRecorder r("r", &log);
  subject->Subscribe("named", TXActionAspect::StaticClass(), r.Handler());
  // The second subscription has the same class and handler, so it is ignored and the first entry,
  // with its name, stays.
  subject->Subscribe(TXActionAspect::StaticClass(), r.Handler());
  ASSERT_EQ(subject->Observers().Count(), 1);
  EXPECT_EQ(subject->Observers()[0].Name, "named");
  // The same object with another method is a different handler.
  subject->Subscribe(TXActionAspect::StaticClass(), TXNotifyHandler(&r, &TRecorder::OnOther));
  EXPECT_EQ(subject->Observers().Count(), 2);
}

TEST_F(ObservableTest, NamedSubscriptions) {
  TRecorder r("r", &log);
  subject->Subscribe("wanted", TXActionAspect::StaticClass(), r.Handler());
  // A named subscription gets derived aspects only when the names match, but gets its exact class
  // under any name.
  Publish<TXActionNextAspect>();              // derived, name differs: skipped
  Publish<TXActionNextAspect>("wanted");      // derived, same name: called
  Publish<TXActionAspect>("something else");  // exactly its class: called whatever the name
  EXPECT_EQ(log, (std::vector<std::string>{"r:TXActionNextAspect", "r:TXActionAspect"}));
}

TEST_F(ObservableTest, SelfUnsubscribeDuringDelivery) {
  TRecorder a("a", &log), b("b", &log), c("c", &log);
  for (TRecorder* r : {&a, &b, &c}) subject->Subscribe(TXActionAspect::StaticClass(), r->Handler());
  b.during = [&](IXNotification*) { subject->Unsubscribe(b.Handler()); };
  // c is still called after b removes itself mid-delivery; once delivery ends the entry is really
  // gone and the deleted mark is cleared.
  Publish<TXActionAspect>();
  EXPECT_EQ(log,
            (std::vector<std::string>{"a:TXActionAspect", "b:TXActionAspect", "c:TXActionAspect"}));
  EXPECT_EQ(subject->Observers().Count(), 2);
  EXPECT_FALSE(subject->Observers().HasDeleted);
  log.clear();
  Publish<TXActionAspect>();
  EXPECT_EQ(log, (std::vector<std::string>{"a:TXActionAspect", "c:TXActionAspect"}));
}

TEST_F(ObservableTest, RemovingALaterObserverDuringDeliverySkipsIt) {
  TRecorder a("a", &log), b("b", &log), c("c", &log);
  for (TRecorder* r : {&a, &b, &c}) subject->Subscribe(TXActionAspect::StaticClass(), r->Handler());
  // a removes b before b's turn, so b is skipped in this very delivery.
  a.during = [&](IXNotification*) { subject->RemoveObserver(&b); };  // a "disrupter"
  Publish<TXActionAspect>();
  EXPECT_EQ(log, (std::vector<std::string>{"a:TXActionAspect", "c:TXActionAspect"}));
  EXPECT_EQ(subject->Observers().Count(), 2);
}

TEST_F(ObservableTest, ObserverAddedDuringDeliveryWaitsForTheNextOne) {
  TRecorder a("a", &log), late("late", &log);
  subject->Subscribe(TXActionAspect::StaticClass(), a.Handler());
  a.during = [&](IXNotification*) {
    // A subscription made during delivery is not called until the next one.
    subject->Subscribe(TXActionAspect::StaticClass(), late.Handler());
  };
  Publish<TXActionAspect>();
  EXPECT_EQ(log, (std::vector<std::string>{"a:TXActionAspect"}));
  log.clear();
  Publish<TXActionAspect>();
  EXPECT_EQ(log, (std::vector<std::string>{"a:TXActionAspect", "late:TXActionAspect"}));
}

// Trace: the outer delivery of TXActionNextAspect reaches a, whose hook removes b's
// TXChangedAspect entry and publishes a nested TXActionAspect. That nested delivery calls a, which
// returns early, then b, and ends with the depth back at 1 and the removal still only marked. The
// outer delivery then reaches b's action entry, and the list is compacted only when it ends.
TEST_F(ObservableTest, NestedDeliveryCompletesFirstAndRemovalWaitsForTheOuterEnd) {
  TRecorder a("a", &log), b("b", &log);
  subject->Subscribe(TXActionAspect::StaticClass(), a.Handler());
  subject->Subscribe(TXChangedAspect::StaticClass(), b.Handler());
  subject->Subscribe(TXActionAspect::StaticClass(), b.Handler());
  int depthSeenAfterNested = 0;
  bool markedAfterNested = false;
  a.during = [&](IXNotification* n) {
    if (!AspectOf<TXActionNextAspect>(n)) return;
    subject->Unsubscribe(TXChangedAspect::StaticClass(), b.Handler());
    Publish<TXActionAspect>();  // nested
    depthSeenAfterNested = subject->Observers().DeliveryDepth;
    markedAfterNested = subject->Observers().HasDeleted;
  };
  Publish<TXActionNextAspect>();
  EXPECT_EQ(log, (std::vector<std::string>{"a:TXActionNextAspect", "a:TXActionAspect",
                                           "b:TXActionAspect", "b:TXActionNextAspect"}));
  EXPECT_EQ(depthSeenAfterNested, 1);
  EXPECT_TRUE(markedAfterNested);  // still marked when the nested delivery ended
  EXPECT_EQ(subject->Observers().Count(), 2);
  EXPECT_FALSE(subject->Observers().HasDeleted);
}

TEST_F(ObservableTest, HandlerExceptionReachesThePublisherAndLeavesTheListUsable) {
  TRecorder a("a", &log), b("b", &log);
  subject->Subscribe(TXActionAspect::StaticClass(), a.Handler());
  subject->Subscribe(TXActionAspect::StaticClass(), b.Handler());
  a.during = [&](IXNotification*) {
    subject->Unsubscribe(a.Handler());
    throw std::runtime_error("boom");
  };
  // The exception leaves Notify before b's turn, yet the delivery depth returns to 0 and a's
  // removal is still applied, so the next delivery reaches only b.
  EXPECT_THROW(Publish<TXActionAspect>(), std::runtime_error);
  EXPECT_EQ(log, (std::vector<std::string>{"a:TXActionAspect"}));  // b was not called
  EXPECT_EQ(subject->Observers().DeliveryDepth, 0);
  EXPECT_EQ(subject->Observers().Count(), 1);  // a's removal still happened
  log.clear();
  Publish<TXActionAspect>();
  EXPECT_EQ(log, (std::vector<std::string>{"b:TXActionAspect"}));
}

TEST_F(ObservableTest, RemoveObserverByInterfaceAndUnsubscribeByClass) {
  struct TIntfObserver : TXManagedObject {
    std::vector<std::string>* log = nullptr;
    void On(IXNotification*) { log->push_back("intf"); }
  };
  auto obs = New<TIntfObserver>();
  obs->log = &log;
  TRecorder r("r", &log);
  subject->Subscribe(TXActionAspect::StaticClass(), TXNotifyHandler(obs.get(), &TIntfObserver::On));
  subject->Subscribe(TXChangedAspect::StaticClass(),
                     TXNotifyHandler(obs.get(), &TIntfObserver::On));
  subject->Subscribe(TXActionAspect::StaticClass(), r.Handler());
  subject->Subscribe(TXChangedAspect::StaticClass(), r.Handler());
  // Unsubscribe by class removes only r's TXChangedAspect entry, leaving three of the four
  // entries.
  subject->Unsubscribe(TXChangedAspect::StaticClass(), r.Handler());
  EXPECT_EQ(subject->Observers().Count(), 3);
  // Removing by interface drops both of obs's entries; a null object removes nothing.
  subject->RemoveObserver(static_cast<IInterface*>(obs.get()));
  EXPECT_EQ(subject->Observers().Count(), 1);
  subject->RemoveObserver(static_cast<TObject*>(nullptr));  // nothing
  EXPECT_EQ(subject->Observers().Count(), 1);
}

TEST_F(ObservableTest, SendAndPostWithoutEngineDeliverAtOnce) {
  TRecorder r("r", &log);
  subject->Subscribe(TXActionAspect::StaticClass(), r.Handler());
  auto n = NewNotification<TXActionAspect>(nullptr);
  // With no engine, Send and Post both deliver at once, and the same notification can be delivered
  // twice.
  subject->Send(n.Get());
  subject->Post(n.Get());
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(ObservableTest, RequestThenAct) {
  TRecorder veto("veto", &log), watcher("w", &log);
  subject->Subscribe(TXRequestActionCancelAspect::StaticClass(), veto.Handler());
  subject->Subscribe(TXActionCancelAspect::StaticClass(), watcher.Handler());
  bool acted = false;
  // RequestAction first publishes the request aspect; when no handler cancels it, it runs the
  // action, publishes the action aspect and returns true.
  EXPECT_TRUE((RequestAction<TXRequestActionCancelAspect, TXActionCancelAspect>(
      *subject, nullptr, 0, [&] { acted = true; })));
  EXPECT_TRUE(acted);
  EXPECT_EQ(log, (std::vector<std::string>{"veto:TXRequestActionCancelAspect",
                                           "w:TXActionCancelAspect"}));
  log.clear();
  acted = false;
  // Setting Cancelled in a request handler makes RequestAction return false, skip the action and
  // publish nothing more.
  veto.during = [](IXNotification* n) { AspectOf<TXRequestActionAspect>(n)->Cancelled = true; };
  EXPECT_FALSE((RequestAction<TXRequestActionCancelAspect, TXActionCancelAspect>(
      *subject, nullptr, 0, [&] { acted = true; })));
  EXPECT_FALSE(acted);
  EXPECT_EQ(log, (std::vector<std::string>{"veto:TXRequestActionCancelAspect"}));
}

TEST(NotificationTest, LivesWhileReferencedAndOwnsItsAspect) {
  static bool aspectFreed = false;
  struct TProbeAspect : TXCustomAspect {
    ~TProbeAspect() override { aspectFreed = true; }
  };
  aspectFreed = false;
  TXRef<IXNotification> keep;
  {
    auto n = MakeRef<TXNotification<TProbeAspect>>(
        nullptr, TXOwn<TXCustomAspect>(New<TProbeAspect>().release()));
    keep = n.Get();
    // Two references, n and keep; the notification, and with it the aspect it owns, lives until
    // the last one is released.
    EXPECT_EQ(n->RefCount(), 2);
  }
  EXPECT_FALSE(aspectFreed);
  keep.Reset();
  EXPECT_TRUE(aspectFreed);
}

TEST(DataChangedAspectTest, EachDataTypeHasItsOwnClass) {
  const TXClass& ints = TXDataChangedAspect<int>::StaticClass();
  const TXClass& texts = TXDataChangedAspect<std::string>::StaticClass();
  // Each data type gets its own class, yet every one inherits from TXChangedAspect, and AssignFrom
  // copies Data between two aspects of the same type.
  EXPECT_NE(&ints, &texts);
  EXPECT_TRUE(ints.InheritsFrom(TXChangedAspect::StaticClass()));
  auto a = New<TXDataChangedAspect<int>>();
  auto b = New<TXDataChangedAspect<int>>();
  a->Data = 42;
  EXPECT_TRUE(b->AssignFrom(a.get()));
  EXPECT_EQ(b->Data, 42);
}

}  // namespace
