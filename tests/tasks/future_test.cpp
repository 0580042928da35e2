// Futures and promises: delivery rules, Async, Then_, the main thread, and the race between
// settling and registering.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/errors.h"
#include "framework/mainthread.h"
#include "tasks/future.h"
#include "tasks/wait.h"

namespace {

using taskstest::AllTasksEnded;
using taskstest::Await;
using taskstest::IntOf;
using taskstest::PumpUntil;
using taskstest::SpinUntil;

// What a set of handlers saw.
struct TSeen {
  // Atomic, because handlers may run on a settling thread while the test reads the counts.
  std::atomic<int> results{0}, errors{0}, dones{0};
  std::atomic<int> value{-1};
  std::string text;  // written by the one error handler call
  std::atomic<bool> doneHadValue{false};
  std::thread::id thread;

  // Each On... call answers the future itself, so the three registrations chain on the same
  // future.
  void Register(IQvFuture* f) {
    f->OnResult([this](const std::any& v) {
       value = std::any_cast<int>(v);
       thread = std::this_thread::get_id();
       ++results;
     })
        ->OnError([this](const std::string& t) {
          text = t;
          thread = std::this_thread::get_id();
          ++errors;
        })
        ->OnDone([this](const TQvFutureResult& r) {
          doneHadValue = r.Value.has_value();
          ++dones;
        });
  }
};

class FutureTest : public ::testing::Test {
 protected:
  // No test leaves a thread behind for the next one.
  void TearDown() override { EXPECT_TRUE(AllTasksEnded()); }
};

// ---------------------------------------------------------------------------------------------
// Delivery rules

TEST_F(FutureTest, HandlersRunByOutcomeWhetherRegisteredBeforeOrAfterSettling) {
  // The four cases cover both outcomes with handlers registered before and after settling.
  struct Case {
    const char* name;
    bool withValue;
    bool registerFirst;
  };
  const Case cases[] = {
      {"value, handlers first", true, true},
      {"value, settled first", true, false},
      {"error, handlers first", false, true},
      {"error, settled first", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = MakeRef<TQvPromise>();
    TSeen seen;
    if (c.registerFirst) seen.Register(p.Get());
    if (c.withValue)
      p->SetValue(42);
    else
      p->SetError("no disk");
    if (!c.registerFirst) seen.Register(p.Get());  // runs at once, here
    EXPECT_EQ(seen.results, c.withValue ? 1 : 0);
    EXPECT_EQ(seen.errors, c.withValue ? 0 : 1);
    EXPECT_EQ(seen.dones, 1);  // always
    EXPECT_EQ(seen.doneHadValue, c.withValue);
    EXPECT_EQ(seen.value, c.withValue ? 42 : -1);
    EXPECT_EQ(seen.text, c.withValue ? "" : "no disk");
    // In every case delivery happens on this thread: inside SetValue/SetError when handlers came
    // first, inside Register when settling came first.
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
  }
}

TEST_F(FutureTest, ASettledFutureRunsAHandlerAtRegistrationOnTheRegisteringThread) {
  // Async settles on its own thread; Await waits here for that outcome.
  TXRef<IQvFuture> f = QvFuture::Async([](IQvPromise* p) { p->SetValue(5); });
  ASSERT_EQ(IntOf(Await(f.Get())), 5);
  ASSERT_TRUE(AllTasksEnded());  // the settling thread is gone

  for (int round = 0; round < 2; ++round) {  // the main thread, then another one
    std::atomic<int> calls{0};
    std::thread::id ranOn;
    std::thread::id registeredOn;
    auto registerHandler = [&] {
      registeredOn = std::this_thread::get_id();
      f->OnResult([&](const std::any& v) {
        ranOn = std::this_thread::get_id();
        calls += std::any_cast<int>(v);
      });
      EXPECT_EQ(calls, 5);  // already ran when registration answered
    };
    if (round == 0) {
      registerHandler();
    } else {
      std::thread other(registerHandler);
      other.join();
    }
    EXPECT_EQ(calls, 5);
    // The handler ran on the registering thread, not on the settling thread, which had already
    // ended.
    EXPECT_EQ(ranOn, registeredOn);
  }
}

// Only one handler of each kind is kept while pending; the second OnResult takes the place of the
// first.
TEST_F(FutureTest, APendingHandlerIsReplacedByALaterOne) {
  auto p = MakeRef<TQvPromise>();
  int first = 0, second = 0;
  p->OnResult([&](const std::any&) { ++first; });
  p->OnResult([&](const std::any&) { ++second; });
  p->SetValue(1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(FutureTest, SettlesOnceAndKeepsTheFirstOutcome) {
  auto p = MakeRef<TQvPromise>();
  TSeen seen;
  seen.Register(p.Get());
  EXPECT_FALSE(p->SetResult(TQvFutureResult{}));  // a pending result settles nothing
  EXPECT_FALSE(p->IsSettled());
  EXPECT_TRUE(p->SetResult(TQvFutureResult::FromValue(3)));
  // An error after the value is ignored; its answer is not checked here.
  p->SetError("late");
  EXPECT_FALSE(p->SetResult(TQvFutureResult::FromValue(4)));
  EXPECT_EQ(IntOf(p->GetResult()), 3);
  EXPECT_FALSE(p->GetResult().Error.has_value());
  EXPECT_EQ(seen.results, 1);
  EXPECT_EQ(seen.errors, 0);
  EXPECT_EQ(seen.dones, 1);

  // A result carrying both keeps the value.
  auto both = MakeRef<TQvPromise>();
  // The value wins, and the error text is dropped.
  TQvFutureResult r = TQvFutureResult::FromValue(8);
  r.Error = "ignored";
  EXPECT_TRUE(both->SetResult(r));
  EXPECT_EQ(IntOf(both->GetResult()), 8);
  EXPECT_FALSE(both->GetResult().Error.has_value());
}

// With no error handler the error is not lost: an OnError registered later still receives it.
TEST_F(FutureTest, AnErrorWithoutAnErrorHandlerJustStaysSettled) {
  auto p = MakeRef<TQvPromise>();
  int results = 0;
  p->OnResult([&](const std::any&) { ++results; });
  p->SetError("lost connection");
  EXPECT_TRUE(p->IsSettled());
  EXPECT_EQ(results, 0);
  std::string text;
  p->OnError([&](const std::string& t) { text = t; });
  EXPECT_EQ(text, "lost connection");
}

TEST_F(FutureTest, AHandlerMayDropTheLastReferenceToItsFuture) {
  // While settling: the result handler holds the only reference.
  {
    auto p = MakeRef<TQvPromise>();
    TQvPromise* raw = p.Get();
    int doneValue = -1;
    // The handler keeps its own copy of p, so after p is cleared the promise lives only through
    // that handler until settling releases it.
    p->OnResult([keep = p](const std::any&) {});
    p->OnDone([&](const TQvFutureResult& r) { doneValue = IntOf(r); });
    p = nullptr;
    raw->SetValue(9);  // the result handler is released before the done handler runs
    EXPECT_EQ(doneValue, 9);
  }
  // At registration, in the middle of a chain.
  {
    // held is the only reference, and the done handler clears it while the chain goes on to
    // OnError, so the future must outlive its own registration.
    TXRef<IQvFuture> held = MakeRef<TQvPromise>();
    Supports<IQvPromise>(held.Get())->SetError("gone");
    std::string text;
    held->OnDone([&](const TQvFutureResult&) { held = nullptr; })
        ->OnError([&](const std::string& t) { text = t; });
    EXPECT_FALSE(held);
    EXPECT_EQ(text, "gone");
  }
}

// ---------------------------------------------------------------------------------------------
// Async

TEST_F(FutureTest, AsyncSettlesFromItsWorkAndTurnsExceptionsIntoErrors) {
  struct Case {
    const char* name;
    std::function<TXRef<IQvFuture>()> start;
    std::optional<int> value;
    std::optional<std::string> error;
  };
  // An already settled future, answered by the func variant of Async.
  auto settled = [](int v) {
    auto p = MakeRef<TQvPromise>();
    p->SetValue(v);
    return TXRef<IQvFuture>(p);
  };
  // The proc cases settle the given promise, while the func cases answer a future whose outcome
  // Async takes over; thrown exceptions of every kind become error texts.
  const Case cases[] = {
      {"proc sets a value",
       [] { return QvFuture::Async([](IQvPromise* p) { p->SetValue(7); }); },
       7,
       {}},
      {"proc sets an error",
       [] { return QvFuture::Async([](IQvPromise* p) { p->SetError("no space"); }); },
       {},
       "no space"},
      {"proc throws",
       [] { return QvFuture::Async([](IQvPromise*) { throw std::runtime_error("disk full"); }); },
       {},
       "disk full"},
      {"proc throws the framework's error",
       [] { return QvFuture::Async([](IQvPromise*) { throw EXError(XErr::Read); }); },
       {},
       "44"},
      {"proc throws something else",
       [] { return QvFuture::Async([](IQvPromise*) { throw 5; }); },
       {},
       "Unknown exception"},
      {"proc settles, then throws",
       [] {
         // Settling first means the later throw changes nothing: a promise settles once.
         return QvFuture::Async([](IQvPromise* p) {
           p->SetValue(1);
           throw std::runtime_error("after");
         });
       },
       1,
       {}},
      {"func answers a value",
       [&] { return QvFuture::Async([&] { return settled(11); }); },
       11,
       {}},
      {"func answers a failing task",
       [] {
         return QvFuture::Async(
             [] { return QvFuture::Async([](IQvPromise* p) { p->SetError("inner failed"); }); });
       },
       {},
       "inner failed"},
      {"func throws",
       [] {
         return QvFuture::Async([]() -> TXRef<IQvFuture> { throw std::runtime_error("no host"); });
       },
       {},
       "no host"},
      {"func answers no future",
       [] { return QvFuture::Async([]() -> TXRef<IQvFuture> { return nullptr; }); },
       {},
       "The task answered no future"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQvFutureResult r = Await(c.start().Get());
    ASSERT_FALSE(r.IsPending());
    EXPECT_EQ(r.Value.has_value(), c.value.has_value());
    // A result without a value must meet -1 here, as the cases without a value expect.
    EXPECT_EQ(IntOf(r), c.value.value_or(-1));
    EXPECT_EQ(r.Error, c.error);
  }
}

// The four tasks each spin until all four have started, which only ends if they run at the same
// time.
TEST_F(FutureTest, AsyncRunsEachCallOnANewThreadOfItsOwn) {
  constexpr int kTasks = 4;
  std::atomic<int> started{0};
  std::vector<std::thread::id> threads(kTasks);
  std::vector<TXRef<IQvFuture>> futures;
  for (int i = 0; i < kTasks; ++i) {
    futures.push_back(QvFuture::Async([&, i](IQvPromise* p) {
      threads[i] = std::this_thread::get_id();
      ++started;
      // Every task waits for all the others: they run at the same time.
      p->SetValue(static_cast<int>(SpinUntil([&] { return started == kTasks; })));
    }));
  }
  for (auto& f : futures) EXPECT_EQ(IntOf(Await(f.Get())), 1);
  for (int i = 0; i < kTasks; ++i) {
    EXPECT_NE(threads[i], std::this_thread::get_id());
    // Every pair of tasks ran on different threads, and none ran on the test's thread.
    for (int j = 0; j < i; ++j) EXPECT_NE(threads[i], threads[j]);
  }
  EXPECT_TRUE(AllTasksEnded());
}

TEST_F(FutureTest, WithoutSynchronizeTheSettlingThreadDelivers) {
  std::atomic<bool> registered{false};
  std::thread::id worker;
  // The worker waits until the handlers are registered, so settling finds them pending and
  // delivers them on its own thread.
  TXRef<IQvFuture> f = QvFuture::Async([&](IQvPromise* p) {
    worker = std::this_thread::get_id();
    SpinUntil([&] { return registered.load(); });
    p->SetValue(2);
  });
  TSeen seen;
  seen.Register(f.Get());
  registered = true;
  ASSERT_TRUE(AllTasksEnded());
  EXPECT_EQ(seen.results, 1);
  EXPECT_EQ(seen.thread, worker);
}

// ---------------------------------------------------------------------------------------------
// Synchronize

TEST_F(FutureTest, SynchronizeDeliversOnTheMainThreadWhileTheSettlingThreadWaits) {
  struct Case {
    const char* name;
    bool withValue;
  };
  for (const Case& c : {Case{"value", true}, Case{"error", false}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> registered{false}, settleReturned{false};
    std::atomic<int> handlersOnMain{0}, handlersWhileWaiting{0}, calls{0};
    // Counts each call, whether it ran on the main thread, and whether the worker's settling call
    // had yet to return.
    auto note = [&] {
      ++calls;
      if (IsMainThread()) ++handlersOnMain;
      if (!settleReturned) ++handlersWhileWaiting;
    };
    TXRef<IQvFuture> f = QvFuture::Async([&](IQvPromise* p) {
      SpinUntil([&] { return registered.load(); });
      if (c.withValue)
        p->SetValue(1);
      else
        p->SetError("refused");
      settleReturned = true;
    });
    // The handlers go on the synchronized future, so delivery goes through the main thread's
    // message queue.
    f->Synchronize()
        ->OnResult([&](const std::any&) { note(); })
        ->OnError([&](const std::string&) { note(); })
        ->OnDone([&](const TQvFutureResult&) { note(); });
    registered = true;
    // The settling thread cannot return before the main thread pumps its messages.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(settleReturned);
    EXPECT_EQ(calls, 0);
    // PumpUntil runs the main thread's messages, which delivers the handlers and lets the worker
    // go on.
    ASSERT_TRUE(PumpUntil([&] { return settleReturned.load(); }));
    EXPECT_EQ(calls, 2);  // result or error, then done
    EXPECT_EQ(handlersOnMain, 2);
    // Both handlers ran before SetValue/SetError returned: the settling thread waits for the main
    // thread's delivery.
    EXPECT_EQ(handlersWhileWaiting, 2);
  }
}

// ---------------------------------------------------------------------------------------------
// Then_

TEST_F(FutureTest, ThenRunsTheNextStepOnAValueAndPassesErrorsOnUnchanged) {
  // Helpers answering a future settled on its own thread with a value or with an error.
  auto fromValue = [](int v) { return QvFuture::Async([v](IQvPromise* p) { p->SetValue(v); }); };
  auto fromError = [](std::string t) {
    return QvFuture::Async([t](IQvPromise* p) { p->SetError(t); });
  };
  std::atomic<int> stepCalls{0};
  struct Case {
    const char* name;
    std::function<TXRef<IQvFuture>()> chain;
    std::optional<int> value;
    std::optional<std::string> error;
    int steps;  // calls of the next step expected
  };
  // Then_ is tried both with a step answering a future and with a step settling a promise.
  const Case cases[] = {
      {"func: value",
       [&] {
         return fromValue(2)->Then_([&](const std::any& v) {
           ++stepCalls;
           return fromValue(std::any_cast<int>(v) * 10);
         });
       },
       20,
       {},
       1},
      {"func: the first fails",
       [&] {
         // The first future fails, so the step is never called and the error text passes on as it
         // was.
         return fromError("HTTP 404: not found")->Then_([&](const std::any&) {
           ++stepCalls;
           return fromValue(0);
         });
       },
       {},
       "HTTP 404: not found",
       0},
      {"func throws",
       [&] {
         return fromValue(2)->Then_([&](const std::any&) -> TXRef<IQvFuture> {
           ++stepCalls;
           throw std::runtime_error("bad step");
         });
       },
       {},
       "bad step",
       1},
      {"func's future fails",
       [&] {
         return fromValue(2)->Then_([&](const std::any&) {
           ++stepCalls;
           return fromError("checksum");
         });
       },
       {},
       "checksum",
       1},
      {"proc: value",
       [&] {
         return fromValue(2)->Then_([&](IQvPromise* p, const std::any& v) {
           ++stepCalls;
           p->SetValue(std::any_cast<int>(v) + 1);
         });
       },
       3,
       {},
       1},
      {"proc: the first fails",
       [&] {
         // Leading and trailing spaces stay in the passed-on error text.
         return fromError(" spaces kept ")->Then_([&](IQvPromise* p, const std::any&) {
           ++stepCalls;
           p->SetValue(0);
         });
       },
       {},
       " spaces kept ",
       0},
      {"proc throws",
       [&] {
         return fromValue(2)->Then_([&](IQvPromise*, const std::any&) {
           ++stepCalls;
           throw std::runtime_error("cannot unpack");
         });
       },
       {},
       "cannot unpack",
       1},
      {"three steps",
       [&] {
         // 2 times 10 gives 20, and plus 1 gives 21, after two step calls.
         return fromValue(2)
             ->Then_([&](const std::any& v) {
               ++stepCalls;
               return fromValue(std::any_cast<int>(v) * 10);
             })
             ->Then_([&](IQvPromise* p, const std::any& v) {
               ++stepCalls;
               p->SetValue(std::any_cast<int>(v) + 1);
             });
       },
       21,
       {},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, since every chain shares the counter.
    stepCalls = 0;
    TQvFutureResult r = Await(c.chain().Get());
    ASSERT_FALSE(r.IsPending());
    EXPECT_EQ(r.Value.has_value(), c.value.has_value());
    EXPECT_EQ(IntOf(r), c.value.value_or(-1));
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(stepCalls, c.steps);
  }
}

// ---------------------------------------------------------------------------------------------
// The race between settling and registering

TEST_F(FutureTest, AHandlerRegisteredWhileAnotherThreadSettlesRunsExactlyOnce) {
  // Many rounds, so registration lands before, during and after the settling thread's delivery.
  constexpr int kRounds = 2000;
  struct TCounts {
    std::atomic<int> results{0}, errors{0}, dones{0}, value{-1};
  };
  std::vector<TCounts> counts(kRounds);
  std::atomic<int> atRegistration{0};
  for (int i = 0; i < kRounds; ++i) {
    // Every third round (0, 3, 6, ...) fails, so both outcomes take part in the race.
    const bool fails = i % 3 == 0;
    TXRef<IQvFuture> f = QvFuture::Async([i, fails](IQvPromise* p) {
      if (fails)
        p->SetError(std::to_string(i));
      else
        p->SetValue(i);
    });
    // Handlers write through a reference to their own round's counts, which outlive every future.
    TCounts& n = counts[i];
    const auto me = std::this_thread::get_id();
    f->OnResult([&n](const std::any& v) {
       n.value = std::any_cast<int>(v);
       ++n.results;
     })
        ->OnError([&n](const std::string& t) {
          n.value = std::stoi(t);
          ++n.errors;
        })
        ->OnDone([&n, &atRegistration, me](const TQvFutureResult&) {
          // A done handler on the registering thread means the future was settled before
          // registration finished.
          if (std::this_thread::get_id() == me) ++atRegistration;
          ++n.dones;
        });
  }
  ASSERT_TRUE(AllTasksEnded());  // every settling has finished delivering
  int wrong = 0;
  for (int i = 0; i < kRounds; ++i) {
    const bool fails = i % 3 == 0;
    const TCounts& n = counts[i];
    if (n.results != (fails ? 0 : 1) || n.errors != (fails ? 1 : 0) || n.dones != 1 ||
        n.value != i) {
      ADD_FAILURE() << "round " << i << ": results " << n.results << ", errors " << n.errors
                    << ", dones " << n.dones << ", value " << n.value;
      // Reporting stops after ten wrong rounds, to keep the output short.
      if (++wrong == 10) break;
    }
  }
  // Only recorded, not checked: how often registration found the future already settled.
  RecordProperty("DeliveredAtRegistration", atRegistration.load());
}

TEST_F(FutureTest, ASynchronizedHandlerRegisteredWhileAnotherThreadSettlesRunsOnceOnMain) {
  constexpr int kRounds = 300;
  std::vector<int> calls(kRounds, 0);  // main thread only
  int offMain = 0;
  for (int i = 0; i < kRounds; ++i) {
    TXRef<IQvFuture> f = QvFuture::Async([i](IQvPromise* p) { p->SetValue(i); });
    f->Synchronize()->OnResult([&, i](const std::any& v) {
      if (!IsMainThread()) ++offMain;
      if (std::any_cast<int>(v) == i) ++calls[i];
    });
    // Each round pumps the main thread until its handler has run, so the next round starts with
    // nothing pending.
    ASSERT_TRUE(PumpUntil([&] { return calls[i] > 0; })) << "round " << i;
  }
  ASSERT_TRUE(AllTasksEnded());
  EXPECT_EQ(offMain, 0);
  // Each round's handler ran exactly once, with its own value.
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(calls[i], 1) << "round " << i;
}

}  // namespace
