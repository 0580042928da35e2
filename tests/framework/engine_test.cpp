// Engines: queued delivery on the main thread, wake-up collapsing, the application core.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "framework/engine.h"
#include "platform/clock.h"

namespace {

// Counts wake-up messages, and those that arrive with queued work, before the base class delivers
// the queue.
class TCountingEngine : public TXEngine {
 public:
  int wakeups = 0;
  int runsWithWork = 0;
  void WindowProc(TMessage& Message) override {
    if (Message.Msg == WM_XENGINE_WAKEUP) {
      ++wakeups;
      // Checked before TXEngine::WindowProc runs, because delivery empties the queue.
      if (QueuedCount() > 0) ++runsWithWork;
    }
    // Without this call nothing queued would ever be delivered.
    TXEngine::WindowProc(Message);
  }
};

// Records "name:value" for each notification it observes, into a shared list.
class TLog : public TObject {
 public:
  // The default name "?" is why the CoreAppTest entries begin with "?:". With shared set, entries,
  // threads and the during hook are taken from the shared log.
  explicit TLog(std::string name = "?", TLog* shared = nullptr)
      : name_(std::move(name)), shared_(shared) {}
  std::vector<std::string> entries;
  std::vector<platform::ThreadId> threads;
  std::function<void(IXNotification*)> during;
  // Records the progress value for a progress aspect, or the aspect's class name for any other. It
  // also records the current thread id, then runs the sink's during hook, which may post or throw.
  void On(IXNotification* n) {
    TLog& sink = shared_ ? *shared_ : *this;
    auto* a = AspectOf<TXProgressChangedAspect>(n);
    sink.entries.push_back(
        name_ + ":" + (a ? std::to_string(a->Progress) : std::string(n->GetAspect()->ClassName())));
    sink.threads.push_back(platform::GetCurrentThreadId());
    if (sink.during) sink.during(n);
  }
  TXNotifyHandler Handler() { return TXNotifyHandler(this, &TLog::On); }

 private:
  std::string name_;
  TLog* shared_;
};

// The returned TXRef keeps the notification alive until the end of the full expression in which
// Post or Send is given Get().
TXRef<TXNotification<TXProgressChangedAspect>> Progress(TObject* sender, int value) {
  auto n = NewNotification<TXProgressChangedAspect>(sender);
  n->TypedAspect()->Progress = value;
  return n;
}

// Delivers whatever is pending on this thread's message queue; the exit code it reports is
// ignored.
void Pump() {
  int code = 0;
  platform::PumpMessages(&code);
}

class EngineTest : public ::testing::Test {
 protected:
  // Pumps first so leftovers from an earlier test cannot reach the new logs. Each gear's
  // notifications go to its own named TLog, which forwards them into the shared log.
  void SetUp() override {
    Pump();  // nothing left over from an earlier test
    engine = New<TCountingEngine>();
    a = New<TXGear>(engine.get());
    b = New<TXGear>(engine.get());
    a->GearName = "a";
    b->GearName = "b";
    a->SubscribeAll(logA.Handler());
    b->SubscribeAll(logB.Handler());
  }
  // Gears are released before the engine they are bound to, then a pump clears any remaining
  // wake-ups.
  void TearDown() override {
    a.reset();
    b.reset();
    engine.reset();
    Pump();
  }
  TXOwn<TCountingEngine> engine;
  TXOwn<TXGear> a, b;
  TLog log;  // what the observers of a and b received, in order
  // Declared after log, whose address they keep; their entries land in log.
  TLog logA{"a", &log}, logB{"b", &log};
};

// Ten posts from a worker thread alternate between a and b. They are delivered in post order, on
// the main thread, in a single wake-up.
TEST_F(EngineTest, WorkerPostsArriveInOrderOnTheMainThreadInOneRun) {
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i) (i % 2 ? b : a)->Post(Progress(nullptr, i).Get());
  });
  worker.join();
  EXPECT_TRUE(log.entries.empty());  // nothing runs before the main thread pumps
  Pump();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"a:0", "b:1", "a:2", "b:3", "a:4", "b:5", "a:6",
                                                   "b:7", "a:8", "b:9"}));
  for (auto t : log.threads) EXPECT_EQ(t, platform::GetCurrentThreadId());
  EXPECT_EQ(engine->runsWithWork, 1);
  EXPECT_EQ(engine->wakeups, 1);
}

// Wake-ups collapse: ten thousand posts before a pump yield exactly one wake-up message.
TEST_F(EngineTest, ABurstFromAWorkerCostsOneWakeup) {
  std::thread worker([&] {
    for (int i = 0; i < 10000; ++i) a->Post(Progress(nullptr, i).Get());
  });
  worker.join();
  Pump();
  EXPECT_EQ(log.entries.size(), 10000u);
  EXPECT_EQ(engine->wakeups, 1);
}

// Destroying a gear removes its queued messages, so only b's post is delivered.
TEST_F(EngineTest, DestroyedSendersMessagesAreDropped) {
  a->Post(Progress(nullptr, 1).Get());
  b->Post(Progress(nullptr, 2).Get());
  a.reset();
  Pump();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"b:2"}));
}

// SetEngine drops a's message already queued on the old engine, and the later post is delivered
// through other.
TEST_F(EngineTest, RebindingRemovesQueuedMessages) {
  auto other = New<TXEngine>();
  a->Post(Progress(nullptr, 1).Get());
  a->SetEngine(other.get());
  a->Post(Progress(nullptr, 2).Get());
  Pump();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"a:2"}));
  // Rebinds a so it does not stay bound to other, which is destroyed when the test body ends,
  // before TearDown frees a.
  a->SetEngine(engine.get());
}

// Send first delivers everything already queued, then its own notification, synchronously on the
// calling thread.
TEST_F(EngineTest, SendRunsEarlierPostsFirstOnTheCallingThread) {
  a->Post(Progress(nullptr, 1).Get());
  b->Post(Progress(nullptr, 2).Get());
  a->Send(Progress(nullptr, 3).Get());
  EXPECT_EQ(log.entries, (std::vector<std::string>{"a:1", "b:2", "a:3"}));
  Pump();  // the pending wake-up finds an empty queue
  EXPECT_EQ(log.entries.size(), 3u);
}

// After Send has emptied the queue, the next Post must still schedule a fresh wake-up, or message
// 2 would never be delivered.
TEST_F(EngineTest, APostAfterASendOnAnEmptyQueueStillWakesTheEngine) {
  a->Send(Progress(nullptr, 1).Get());
  a->Post(Progress(nullptr, 2).Get());
  Pump();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"a:1", "a:2"}));
  EXPECT_EQ(engine->QueuedCount(), 0);
}

// A message posted by a handler during delivery runs in the same pump, after the messages already
// queued.
TEST_F(EngineTest, MessagesQueuedByAHandlerRunInTheSamePass) {
  log.during = [&](IXNotification* n) {
    auto* p = AspectOf<TXProgressChangedAspect>(n);
    if (p && p->Progress == 1) b->Post(Progress(nullptr, 10).Get());
  };
  a->Post(Progress(nullptr, 1).Get());
  a->Post(Progress(nullptr, 2).Get());
  Pump();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"a:1", "a:2", "b:10"}));
}

// Counted in mode 2. CanExecute decides whether the engine calls Execute.
class TCommand : public TXManagedObject, public virtual IXCommandMessage {
 public:
  explicit TCommand(bool can, int* runs) : TXManagedObject(2), can_(can), runs_(runs) {}
  bool CanExecute() override { return can_; }
  void Execute() override { ++*runs_; }

 private:
  bool can_;
  int* runs_;
};

// Notifications need a sender that can observe, and commands need a gearable sender. Only the
// executable command from a runs, and only a:2 is logged.
TEST_F(EngineTest, DispatchByKindOfMessageAndSender) {
  int runs = 0;
  TObject plain;
  engine->PostMessage(&plain, Progress(nullptr, 1).Get());  // sender cannot observe: dropped
  engine->PostMessage(a.get(), MakeRef<TCommand>(true, &runs).Get());
  engine->PostMessage(a.get(), MakeRef<TCommand>(false, &runs).Get());
  engine->PostMessage(&plain, MakeRef<TCommand>(true, &runs).Get());  // not gearable: dropped
  engine->PostMessage(a.get(), Progress(nullptr, 2).Get());
  Pump();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"a:2"}));
  EXPECT_EQ(engine->QueuedCount(), 0);
}

// A handler's exception escapes Pump and leaves the rest of the queue in place. The next Post
// wakes the engine again and delivers 2 before 3.
TEST_F(EngineTest, HandlerExceptionKeepsTheRestForTheNextPost) {
  log.during = [&](IXNotification* n) {
    if (AspectOf<TXProgressChangedAspect>(n)->Progress == 1) throw std::runtime_error("handler");
  };
  a->Post(Progress(nullptr, 1).Get());
  a->Post(Progress(nullptr, 2).Get());
  EXPECT_THROW(Pump(), std::runtime_error);
  EXPECT_EQ(engine->QueuedCount(), 1);
  a->Post(Progress(nullptr, 3).Get());
  Pump();
  EXPECT_EQ(log.entries, (std::vector<std::string>{"a:1", "a:2", "a:3"}));
}

// The quit is queued before the wake-up. The loop still delivers a:1 and then returns the quit
// code 7.
TEST_F(EngineTest, QuitMetWhileCollapsingWakeupsStillEndsTheLoop) {
  a->Post(Progress(nullptr, 1).Get());
  platform::PostQuitMessage(7);
  platform::PostMessage(engine->GetWindowHandle(), WM_XENGINE_WAKEUP, 0, 0);
  EXPECT_EQ(platform::RunMessageLoop(), 7);
  EXPECT_EQ(log.entries, (std::vector<std::string>{"a:1"}));
}

// Start and Stop reach gears in the order they were added. FindGear matches by GearName, and
// FindGearAs returns the gear through the requested interface.
TEST_F(EngineTest, GearsStartAndStopWithTheEngineInListOrder) {
  struct TOrderGear : TXGear {
    std::vector<std::string>* order = nullptr;
    void Start() override { order->push_back("start " + GearName); }
    void Stop() override { order->push_back("stop " + GearName); }
  };
  std::vector<std::string> order;
  auto g1 = New<TOrderGear>();
  auto g2 = New<TOrderGear>();
  g1->GearName = "one";
  g2->GearName = "two";
  g1->order = g2->order = &order;
  engine->AddGear(g1.get());
  engine->AddGear(g2.get());
  engine->Start();
  engine->Stop();
  EXPECT_EQ(order, (std::vector<std::string>{"start one", "start two", "stop one", "stop two"}));
  EXPECT_EQ(engine->FindGear("two"), static_cast<IXGear*>(g2.get()));
  EXPECT_EQ(engine->FindGear("three"), nullptr);
  EXPECT_EQ(engine->FindGearAs<IXObservable>("one"), static_cast<IXObservable*>(g1.get()));
  // The engine's list only refers to its gears: the engine goes before them.
  a.reset();
  b.reset();
  engine.reset();
}

// ---------------------------------------------------------------------------------------------

class CoreAppTest : public ::testing::Test {
 protected:
  // The core app's engine publishes its aspects to an unnamed TLog, hence the "?" prefix in the
  // entries.
  void SetUp() override {
    Pump();
    app = New<TXAPCoreApp>();
    app->AppEngine()->SubscribeAll(log.Handler());
  }
  // The app is freed before the final pump, so pending wake-ups find no engine.
  void TearDown() override {
    app.reset();
    Pump();
  }
  TXOwn<TXAPCoreApp> app;
  TLog log;
};

// Run returns the quit code and sets Terminated. A second Terminate publishes nothing more, so the
// termination aspect appears once.
TEST_F(CoreAppTest, TheEndIsPublishedOnce) {
  EXPECT_EQ(CoreApp(), app.get());
  platform::PostQuitMessage(3);
  EXPECT_EQ(app->Run(), 3);
  EXPECT_TRUE(app->Terminated);
  app->Terminate();  // e.g. a later close query
  EXPECT_EQ(log.entries, (std::vector<std::string>{"?:TXAppTerminatedAspect"}));
}

// wParam 2 yields the terminate aspect and a result of 1, 0 yields the custom-activate aspect, and
// 1 yields the open aspect.
TEST_F(CoreAppTest, ActivationRequestsBecomeAspects) {
  HWND wnd = app->AppEngine()->GetWindowHandle();
  intptr_t r2 = platform::SendMessage(wnd, APMActivateApplication(), 2, 0);
  platform::SendMessage(wnd, APMActivateApplication(), 0, 5);
  platform::SendMessage(wnd, APMActivateApplication(), 1, 6);
  EXPECT_EQ(r2, 1);
  EXPECT_EQ(log.entries,
            (std::vector<std::string>{"?:TXAppTerminateAspect", "?:TXAppCustomActivateAspect",
                                      "?:TXAppOpenAspect"}));
}

// A hook receives each window message before the engine turns it into an aspect. RemoveWindowHooks
// removes hooks by the owner key passed to AddWindowHook.
TEST_F(CoreAppTest, WindowHooksSeeEveryMessageFirst) {
  std::vector<uint32_t> seen;
  app->AppEngine()->AddWindowHook(this, [&](TMessage& m) { seen.push_back(m.Msg); });
  platform::SendMessage(app->AppEngine()->GetWindowHandle(), platform::WM_TIMECHANGE, 0, 0);
  EXPECT_EQ(seen, (std::vector<uint32_t>{platform::WM_TIMECHANGE}));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"?:TXSystemTimeChangedAspect"}));
  app->AppEngine()->RemoveWindowHooks(this);
  platform::SendMessage(app->AppEngine()->GetWindowHandle(), platform::WM_TIMECHANGE, 0, 0);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(CoreAppTest, ClockAndTicks) {
  // 2028-02-29 23:59:30.5 UTC, half a minute before a leap day ends.
  platform::TWallClockOverride clock({1835481570, 500000000});
  // Converts Unix seconds to days plus 25569: 1835481570.5 s is 29.5 s short of day 21244, giving
  // about 46812.99966.
  EXPECT_DOUBLE_EQ(app->NowUTC(), (1835481570.5) / 86400.0 + 25569.0);
  EXPECT_DOUBLE_EQ(app->Today() + app->TimeOfDay(), app->Now());
  clock.Advance(60);  // into March
  // Sixty seconds later, 1835481630.5 s is 30.5 s past day 21244, giving about 46813.00035.
  EXPECT_DOUBLE_EQ(app->NowUTC(), (1835481630.5) / 86400.0 + 25569.0);
  uint32_t ticks = 0;
  app->GetTicks(ticks);
  uint32_t now = ticks;
  ticks = now + 1000;  // "taken" in the future: the 32-bit difference wraps around
  // Elapsed writes the unsigned 32-bit difference back into ticks. A start 1000 ticks in the
  // future wraps to about 2^32 - 1000 plus the real elapsed time.
  app->Elapsed(ticks);
  EXPECT_GE(ticks, 0xFFFFFFFFu - 1000u - 5000u);
}

}  // namespace
