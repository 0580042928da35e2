// Typed tasks over futures: the value as its type, a wrong type and an error as failures, Async,
// Then chains, Wait, and delivery on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/eventlog.h"
#include "framework/mainthread.h"
#include "tasks/task.h"
#include "tasks/wait.h"

namespace {

using taskstest::AllTasksEnded;
using taskstest::PumpUntil;
using taskstest::SpinUntil;

// Records the "error" events while it lives.
class TErrorEvents : public IXEventSink {
 public:
  // Only the text of "error" events is kept. The lock keeps Event and Lines from touching lines_
  // at the same time.
  void Event(std::string_view Kind, std::string_view Text) override {
    std::lock_guard<std::mutex> lock(guard_);
    if (Kind == "error") lines_.emplace_back(Text);
  }
  // Returns a copy taken under the lock, so the caller can index it after the lock is released.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(guard_);
    return lines_;
  }

 private:
  std::mutex guard_;
  std::vector<std::string> lines_;
};

// Members initialize in declaration order, so events exists before SetEventSink installs it. The
// sink it replaces is kept in previous and put back by the destructor.
struct TErrorScope {
  std::shared_ptr<TErrorEvents> events = std::make_shared<TErrorEvents>();
  std::shared_ptr<IXEventSink> previous = SetEventSink(events);
  ~TErrorScope() { SetEventSink(previous); }
};

// What a task's handlers saw.
template <class T>
struct TSeen {
  // The counters are atomic because a handler may run on a thread other than the test's.
  std::atomic<int> values{0}, failures{0}, dones{0};
  std::optional<T> value;
  std::optional<TXTaskFailure> failure;
  std::optional<bool> doneHadValue;

  // Attaches all three handlers through the chained calls. On a task that has already settled,
  // each handler runs at once.
  void Register(const TXTask<T>& task) {
    task.OnValue([this](const T& v) {
          value = v;
          ++values;
        })
        .OnFailure([this](const TXTaskFailure& f) {
          failure = f;
          ++failures;
        })
        .OnDone([this](const TXTaskResult<T>& r) {
          doneHadValue = r.has_value();
          ++dones;
        });
  }
};

// A task's outcome once it is settled, waited for with a bound (messages pumped meanwhile); a
// failure "not settled" when the bound passed.
template <class T>
TXTaskResult<T> Outcome(const TXTask<T>& Task) {
  // Peek has a value only once the task has settled, so Wait then returns without blocking. A task
  // still unsettled at the bound becomes a failure instead of a block.
  if (!PumpUntil([&] { return Task.Peek().has_value(); })) return TaskFailed("not settled");
  return Task.Wait();  // settled: answers at once
}

// A promise that tells when a done handler was registered on it.
class TWatchedPromise : public TQvPromise {
 public:
  std::atomic<bool> DoneRegistered{false};
  // The flag is set after the base call, so once it reads true the handler is in place.
  TXRef<IQvFuture> OnDone(TQvDoneHandler Handler) override {
    TXRef<IQvFuture> self = TQvPromise::OnDone(std::move(Handler));
    DoneRegistered = true;
    return self;
  }
};

class TaskTest : public ::testing::Test {
 protected:
  // Every test must leave no task running; a task still pending fails here.
  void TearDown() override { EXPECT_TRUE(AllTasksEnded()); }
};

// ---------------------------------------------------------------------------------------------
// Reading the outcome

TEST_F(TaskTest, TheValueOfItsTypeIsDeliveredAndAnyOtherOutcomeIsATypedFailure) {
  struct Case {
    const char* name;
    std::function<void(IQvPromise*)> settle;
    std::optional<std::string> value;
    std::optional<TXTaskFailure::TKind> kind;
    std::vector<std::string> textHas;  // parts of the failure's text
  };
  const Case cases[] = {
      {"a string",
       [](IQvPromise* p) { p->SetValue(std::string("<files>a</files>")); },
       "<files>a</files>",
       {},
       {}},
      {"an error",
       [](IQvPromise* p) { p->SetError("no disk"); },
       {},
       TXTaskFailure::Failed,
       {"no disk"}},
      // A programming error: the text names both types, readably.
      {"an int read as a string",
       [](IQvPromise* p) { p->SetValue(42); },
       {},
       TXTaskFailure::WrongType,
       {"type int ", "std::"}},
      {"nothing read as a string",
       [](IQvPromise* p) { p->SetValue(std::any()); },
       {},
       TXTaskFailure::WrongType,
       {"void"}},
  };
  // Each outcome is checked with handlers registered both before and after settling. In both
  // orders, each matching handler runs exactly once.
  for (const Case& c : cases) {
    for (bool registerFirst : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (registerFirst ? ", handlers first" : ""));
      TErrorScope errors;
      auto promise = MakeRef<TQvPromise>();
      const TXTask<std::string> task(promise);
      TSeen<std::string> seen;
      if (registerFirst) seen.Register(task);
      c.settle(promise.Get());
      if (!registerFirst) seen.Register(task);  // each runs at once, when its outcome is its own
      EXPECT_EQ(seen.values, c.value ? 1 : 0);
      EXPECT_EQ(seen.failures, c.kind ? 1 : 0);
      EXPECT_EQ(seen.dones, 1);
      EXPECT_EQ(seen.doneHadValue, c.value.has_value());
      EXPECT_EQ(seen.value, c.value);
      if (c.kind) {
        ASSERT_TRUE(seen.failure);
        EXPECT_EQ(seen.failure->Kind, *c.kind);
        for (const std::string& part : c.textHas)
          EXPECT_NE(seen.failure->Text.find(part), std::string::npos) << seen.failure->Text;
      }
      // The same outcome, read without handlers.
      const std::optional<TXTaskResult<std::string>> peeked = task.Peek();
      ASSERT_TRUE(peeked);
      EXPECT_EQ(peeked->has_value(), c.value.has_value());
      if (c.value) {
        EXPECT_EQ(peeked->value(), *c.value);
      }
      // A wrong type is reported once, however often it is read.
      const bool wrong = c.kind == TXTaskFailure::WrongType;
      // The wrong-type failure is read by the handlers and again by Peek, yet it logs only one
      // error line, with the same text as the failure.
      EXPECT_EQ(errors.events->Lines().size(), wrong ? 1u : 0u);
      if (wrong) {
        EXPECT_EQ(errors.events->Lines()[0], seen.failure->Text);
      }
    }
  }
}

TEST_F(TaskTest, HandlersReplaceEarlierOnesAndAreReleasedOnceTheOutcomeIsDelivered) {
  auto promise = MakeRef<TQvPromise>();
  const TXTask<int> task(promise);
  int first = 0, second = 0;
  auto held = std::make_shared<int>(0);
  // The second OnValue replaces this one, so only the second handler sees the 7.
  task.OnValue([&](const int&) { ++first; });
  task.OnValue([&](const int& v) { second += v; });
  task.OnFailure([held](const TXTaskFailure&) {});  // not run for a value, released all the same
  // The failure handler's captured copy of held makes the count 2. Delivering the value releases
  // that handler along with the others, which brings the count back to 1.
  EXPECT_EQ(held.use_count(), 2);
  promise->SetValue(7);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 7);
  EXPECT_EQ(held.use_count(), 1);
  // Copies share the handlers' slots: a handler registered on a copy of a settled task runs once.
  const TXTask<int> copy = task;
  // The copy is already settled, so this handler runs at once: 7 + 7 = 14.
  copy.OnValue([&](const int& v) { second += v; });
  EXPECT_EQ(second, 14);
}

// ---------------------------------------------------------------------------------------------
// Async and Wait

TEST_F(TaskTest, AsyncTakesAValueAResultATaskOrAnExceptionFromItsWork) {
  struct Case {
    const char* name;
    std::function<TXTask<std::string>()> start;
    std::optional<std::string> value;
    std::string failure;
  };
  // Async accepts work that returns a plain value, a result, or another task whose outcome it
  // takes over. A thrown exception becomes a Failed failure carrying the exception's message.
  const Case cases[] = {
      {"a value", [] { return TXTask<std::string>::Async([] { return "made"; }); }, "made", ""},
      {"a result",
       [] {
         return TXTask<std::string>::Async(
             []() -> TXTaskResult<std::string> { return std::string("result"); });
       },
       "result", ""},
      {"a failed result",
       [] {
         return TXTask<std::string>::Async(
             []() -> TXTaskResult<std::string> { return TaskFailed("the disk is full"); });
       },
       {},
       "the disk is full"},
      {"an exception",
       [] {
         return TXTask<std::string>::Async(
             []() -> std::string { throw std::runtime_error("the server went away"); });
       },
       {},
       "the server went away"},
      {"another task",
       [] {
         return TXTask<std::string>::Async([] { return TXTask<std::string>::FromValue("inner"); });
       },
       "inner", ""},
      {"another task that failed",
       [] {
         return TXTask<std::string>::Async([] { return TXTask<std::string>::FromFailure("HTTP"); });
       },
       {},
       "HTTP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TXTaskResult<std::string> r = Outcome(c.start());
    ASSERT_EQ(r.has_value(), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(*r, *c.value);
    } else {
      EXPECT_EQ(r.error().Kind, TXTaskFailure::Failed);
      EXPECT_EQ(r.error().Text, c.failure);
    }
  }
}

TEST_F(TaskTest, ATaskOfNothingRunsItsWorkAndReportsDoneOrTheFailure) {
  std::atomic<int> ran{0};
  EXPECT_TRUE(Outcome(TXTask<void>::Async([&] { ++ran; })));
  EXPECT_EQ(ran, 1);
  const TXTaskResult<void> failed =
      Outcome(TXTask<void>::Async([]() -> TXTaskResult<void> { return TaskFailed("refused"); }));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text, "refused");
  // Any value counts as done for a task of nothing.
  bool done = false;
  // Wrapping a task of int as a task of nothing turns its settled value into plain done, so
  // OnValue runs at once.
  TXTask<void>(TXTask<int>::FromValue(3)).OnValue([&] { done = true; });
  EXPECT_TRUE(done);
}

TEST_F(TaskTest, SynchronizeDeliversTheTypedOutcomeOnTheMainThread) {
  ASSERT_TRUE(IsMainThread());
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failure" : "value");
    std::atomic<bool> registered{false};
    std::atomic<int> onMain{0}, calls{0};
    std::thread::id worker;
    auto note = [&] {
      ++calls;
      if (IsMainThread()) ++onMain;
    };
    // The work spins until every handler is attached, so settlement comes after registration. The
    // handlers are then reached through Synchronize on the main thread rather than at
    // registration.
    TXTask<int>::Async([&]() -> TXTaskResult<int> {
      worker = std::this_thread::get_id();
      SpinUntil([&] { return registered.load(); });
      if (fail) return TaskFailed("refused");
      return 5;
    })
        .Synchronize()
        .OnValue([&](const int& v) {
          EXPECT_EQ(v, 5);
          note();
        })
        .OnFailure([&](const TXTaskFailure& f) {
          EXPECT_EQ(f.Text, "refused");
          note();
        })
        .OnDone([&](const TXTaskResult<int>& r) {
          EXPECT_EQ(r.has_value(), !fail);
          note();
        });
    registered = true;
    // Two handlers run for either outcome: OnValue or OnFailure, plus OnDone.
    ASSERT_TRUE(PumpUntil([&] { return calls.load() == 2; }));
    EXPECT_EQ(onMain, 2);
    EXPECT_NE(worker, std::this_thread::get_id());
  }
}

TEST_F(TaskTest, WaitBlocksUntilAnotherThreadSettlesTheTask) {
  // The watched promise shows when Wait has registered its done handler before the value is set.
  // The join then proves that Wait blocked and woke only on SetValue.
  auto promise = MakeRef<TWatchedPromise>();
  const TXTask<int> task(promise);
  std::optional<TXTaskResult<int>> waited;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    waited.emplace(task.Wait());
    returned = true;
  });
  ASSERT_TRUE(SpinUntil([&] { return promise->DoneRegistered.load(); }));  // Wait is waiting
  EXPECT_FALSE(returned);
  promise->SetValue(9);
  waiter.join();
  ASSERT_TRUE(waited && *waited);
  EXPECT_EQ(**waited, 9);
}

// ---------------------------------------------------------------------------------------------
// Then

TEST_F(TaskTest, ThenChainsTypedStepsAndPassesAFailureToTheEnd) {
  struct Case {
    const char* name;
    TXTask<std::string> first;
    bool secondThrows;
    std::optional<size_t> value;  // of the chain's end
    std::string failure;
    int secondRan;
  };
  // For "abc" the chain gives size 3, then 3 × 2 = 6, then an Async task of 6. A failure skips the
  // later steps, so secondRan stays 0 when the first step fails.
  const Case cases[] = {
      {"every step answers", TXTask<std::string>::FromValue("abc"), false, 6, "", 1},
      {"the first fails", TXTask<std::string>::FromFailure("HTTP"), false, {}, "HTTP", 0},
      {"a step throws", TXTask<std::string>::FromValue("abc"), true, {}, "too long", 1},
      // The kind stays with the step that read it; the end sees its text.
      {"the first has a wrong type",
       TXTask<std::string>(TXTask<int>::FromValue(1).Future()),
       false,
       {},
       "type int",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TErrorScope errors;
    int secondRan = 0;
    const TXTaskResult<size_t> end =
        Outcome(c.first
                    .Then([](const std::string& text) { return text.size(); })  // a value
                    .Then([&](const size_t& n) -> TXTaskResult<int> {           // a result
                      ++secondRan;
                      if (c.secondThrows) throw std::length_error("too long");
                      return static_cast<int>(n) * 2;
                    })
                    .Then([](const int& n) {  // a task, settled later on another thread
                      return TXTask<size_t>::Async([n] { return static_cast<size_t>(n); });
                    }));
    EXPECT_EQ(secondRan, c.secondRan);
    ASSERT_EQ(end.has_value(), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(*end, *c.value);
    } else {
      EXPECT_EQ(end.error().Kind, TXTaskFailure::Failed);
      // The end's text only has to contain the failing step's text, hence the find.
      EXPECT_NE(end.error().Text.find(c.failure), std::string::npos) << end.error().Text;
    }
  }
}

}  // namespace
