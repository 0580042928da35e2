// The message layer inside one process: queues, filters, WM_QUIT, sent messages, timers,
// window lifetime. Each test runs on a fresh thread so it starts with an empty queue.
#include "platform/messages.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "platform/pump.h"

namespace {

using namespace platform;
using platformtest::FdReadable;
using platformtest::OnFreshThread;
using platformtest::PumpFor;
using platformtest::PumpUntil;
using platformtest::TakeAll;

// A window of the calling thread whose procedure records every message it gets; it answers
// WParam * 3 unless a handler set the result.
class Recorder {
 public:
  // The handler is stored before AllocateHWnd, so a message delivered while the window is being
  // created already sees it. Each message is appended to got_ and threads_ and given the default
  // Result before the handler runs, so a handler reads WParam * 3 in Result and may overwrite it;
  // WParam 4 gives 12 unless the handler changes it.
  explicit Recorder(std::string_view className = "TPUtilWindow",
                    std::function<void(TMessage&)> handler = nullptr)
      : handler_(std::move(handler)) {
    // The procedure captures this, which is why copying is deleted: a copy would share wnd_ while
    // its procedure still wrote into the original object.
    wnd_ = AllocateHWnd(
        [this](TMessage& m) {
          got_.push_back(m);
          // Threads() records which thread ran the procedure, so tests can tell whether a message
          // ran on the owner or on the sender.
          threads_.push_back(GetCurrentThreadId());
          m.Result = static_cast<std::intptr_t>(m.WParam * 3);
          if (handler_) handler_(m);
        },
        className);
  }
  // Each Recorder in these tests is destroyed on the thread that created it. A DeallocateHWnd from
  // another thread leaves the window in place, as OnlyTheOwnerThreadCanDestroyOrRenameAWindow
  // shows.
  ~Recorder() { DeallocateHWnd(wnd_); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  HWND Wnd() const { return wnd_; }
  const std::vector<TMessage>& Got() const { return got_; }
  const std::vector<ThreadId>& Threads() const { return threads_; }
  // Linear scan over every recorded message, counting those whose Msg equals msg, repeated kinds
  // included.
  std::size_t Count(std::uint32_t msg) const {
    std::size_t n = 0;
    for (const TMessage& m : got_) n += m.Msg == msg ? 1 : 0;
    return n;
  }

 private:
  std::function<void(TMessage&)> handler_;
  HWND wnd_ = 0;
  std::vector<TMessage> got_;
  std::vector<ThreadId> threads_;
};

// A thread that owns a Recorder window and runs the headless loop until it is told to quit.
class LoopThread {
 public:
  // The constructor blocks on the promise until the worker has created its window and timer. Wnd()
  // and Tid() are therefore valid as soon as construction returns, and nothing can be sent before
  // the window exists.
  explicit LoopThread(std::function<void(TMessage&)> handler = nullptr) {
    std::promise<std::pair<HWND, ThreadId>> ready;
    auto started = ready.get_future();
    // The promise is moved into a mutable lambda because set_value is a non-const call on the
    // captured copy. The lambda also captures this, so the object must stay where it is while the
    // thread runs.
    thread_ = std::thread([this, handler, ready = std::move(ready)]() mutable {
      Recorder window("TPUtilWindow", handler);
      // A safety net: the loop ends by itself if the test never asks it to.
      SetTimer(window.Wnd(), 999, 10000);
      // set_value comes after SetTimer, so the safety timer already exists when the constructor
      // returns; WindowOfAnotherThreadIsRefused relies on id 999 belonging to this thread.
      ready.set_value({window.Wnd(), GetCurrentThreadId()});
      // RunMessageLoop returns the WParam of the WM_QUIT that ends it. Stop posts a quit with 0,
      // so a loop stopped that way returns 0.
      exitCode_ = RunMessageLoop();
      // Read only after the loop has ended. Dispatched() is meaningful once Stop has joined the
      // thread, and the join orders this write before the caller's read.
      dispatched_ = window.Got().size();
    });
    auto [wnd, tid] = started.get();
    wnd_ = wnd;
    tid_ = tid;
  }
  ~LoopThread() { Stop(); }
  // Stop can be called more than once: after the first join the thread is no longer joinable, so
  // the destructor's later call only returns the stored exit code.
  int Stop() {
    if (thread_.joinable()) {
      // WM_QUIT carries exit code 0 in WParam, and messages already queued are dispatched before
      // it.
      PostThreadMessage(tid_, WM_QUIT, 0, 0);
      thread_.join();
    }
    return exitCode_;
  }
  HWND Wnd() const { return wnd_; }
  ThreadId Tid() const { return tid_; }
  std::size_t Dispatched() const { return dispatched_; }

 private:
  std::thread thread_;
  HWND wnd_ = 0;
  ThreadId tid_ = 0;
  // Stays -1 until the loop has returned.
  int exitCode_ = -1;
  std::size_t dispatched_ = 0;
};

// ---------------------------------------------------------------------------------------------

TEST(ThreadIds, MainThreadIsTheProcessLeaderAndWorkersDiffer) {
  // gtest runs the tests on the thread that started the process.
  EXPECT_EQ(GetCurrentThreadId(), MainThreadId());
  // Both values are written on the worker and read after OnFreshThread returns, so the test relies
  // on it running the callable to completion first.
  ThreadId worker = 0;
  ThreadId mainSeenByWorker = 0;
  OnFreshThread([&] {
    worker = GetCurrentThreadId();
    mainSeenByWorker = MainThreadId();
  });
  EXPECT_NE(worker, 0u);
  EXPECT_NE(worker, GetCurrentThreadId());
  EXPECT_EQ(mainSeenByWorker, MainThreadId());
}

// Three posters run concurrently with the pump. Messages from different senders may interleave
// freely, but each sender's own sequence must arrive unbroken.
TEST(PostedMessages, PostsFromSeveralWorkersKeepEachSendersOrder) {
  OnFreshThread([] {
    Recorder r;
    constexpr int kWorkers = 3;
    constexpr int kEach = 3000;
    std::vector<std::thread> workers;
    std::atomic<int> failedPosts{0};
    for (int k = 0; k < kWorkers; ++k) {
      workers.emplace_back([&, k] {
        for (int i = 0; i < kEach; ++i) {
          // Each message encodes its sender twice (Msg = WM_APP + k, LParam = k) and its sequence
          // number in WParam, so order can be checked per sender.
          if (!PostMessage(r.Wnd(), WM_APP + k, static_cast<std::uintptr_t>(i), k)) ++failedPosts;
        }
      });
    }
    // Pumping starts while the workers are still posting. The workers are joined before the
    // assertion, so none is left running if the count is not reached.
    bool all = PumpUntil([&] { return r.Got().size() == kWorkers * kEach; });
    for (auto& w : workers) w.join();
    ASSERT_TRUE(all) << r.Got().size();
    EXPECT_EQ(failedPosts.load(), 0);
    // next[k] is the sequence number expected next from sender k. After sender 1's messages 0 to
    // 4, next[1] is 5, and the following WM_APP + 1 must carry WParam 5.
    std::vector<std::uintptr_t> next(kWorkers, 0);
    for (const TMessage& m : r.Got()) {
      int k = static_cast<int>(m.Msg - WM_APP);
      ASSERT_GE(k, 0);
      ASSERT_LT(k, kWorkers);
      ASSERT_EQ(m.LParam, k);
      ASSERT_EQ(m.WParam, next[k]) << "sender " << k << " out of order";
      ++next[k];
    }
    // Posted messages run on the thread that owns the window, never on the poster.
    for (const ThreadId t : r.Threads()) EXPECT_EQ(t, GetCurrentThreadId());
  });
}

TEST(PostedMessages, PostToNoWindowOrThreadIdIsAThreadMessage) {
  OnFreshThread([] {
    Recorder r;
    // A post with window 0 becomes a thread message, just like PostThreadMessage to the calling
    // thread. Both keep Hwnd 0 and stay in order with the window post.
    ASSERT_TRUE(PostMessage(0, WM_APP + 1, 1, 0));
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_APP + 2, 2, 0));
    ASSERT_TRUE(PostMessage(r.Wnd(), WM_APP + 3, 3, 0));
    std::vector<TMsg> all = TakeAll();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].Hwnd, 0u);
    EXPECT_EQ(all[0].Message, WM_APP + 1);
    EXPECT_EQ(all[1].Hwnd, 0u);
    EXPECT_EQ(all[1].Message, WM_APP + 2);
    EXPECT_EQ(all[2].Hwnd, r.Wnd());
    // A thread message has no window procedure to go to.
    EXPECT_EQ(DispatchMessage(all[0]), 0);
    // The Recorder answers 3 * 3 = 9, and DispatchMessage returns that result.
    EXPECT_EQ(DispatchMessage(all[2]), 9);
    EXPECT_EQ(r.Got().size(), 1u);
  });
}

// WM_COPYDATA is refused for both kinds of post, since its LParam points into the caller's memory.
// A handle far past r's and a thread id with no queue in this test also fail. Nothing may be
// queued by any of these attempts.
TEST(PostedMessages, CopyDataCannotBePostedAndUnknownTargetsFail) {
  OnFreshThread([] {
    Recorder r;
    COPYDATASTRUCT copy{1, 0, nullptr};
    EXPECT_FALSE(PostMessage(r.Wnd(), WM_COPYDATA, 0, reinterpret_cast<std::intptr_t>(&copy)));
    EXPECT_FALSE(PostThreadMessage(GetCurrentThreadId(), WM_COPYDATA, 0, 0));
    EXPECT_FALSE(PostMessage(r.Wnd() + 1000000, WM_APP, 0, 0));
    EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0u, WM_APP, 0, 0));
    EXPECT_TRUE(TakeAll().empty());
  });
}

// ---------------------------------------------------------------------------------------------
// PeekMessage filters: the queue below is set up, one peek with the case's filter must find
// exactly the expected entry (first with PM_NOREMOVE, then with PM_REMOVE), and the rest must
// stay queued in their order.

struct PeekCase {
  const char* Name;
  // A filter of 0 matches every window and thread messages too, while kThreadMessagesOnly matches
  // only entries with Hwnd 0.
  int Window;  // 0: none, 1: window A, 2: window B, 3: kThreadMessagesOnly
  std::uint32_t Min;
  std::uint32_t Max;
  // Each queued entry is posted with its index as WParam, so WParam identifies which entry a peek
  // returned.
  int Expected;  // index into the queued messages, -1 for none
};

// gtest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of raw bytes.
void PrintTo(const PeekCase& c, std::ostream* os) {
  *os << c.Name;
}

class PeekFilter : public ::testing::TestWithParam<PeekCase> {};

TEST_P(PeekFilter, FindsAndRemovesOnlyTheMatchingMessage) {
  const PeekCase c = GetParam();
  OnFreshThread([&] {
    Recorder a;
    Recorder b;
    struct Queued {
      HWND Wnd;
      std::uint32_t Msg;
    };
    // Worked cases against this table. WindowAndRange (window a, WM_APP+2 to WM_APP+10) skips
    // index 0 (below the range) and index 2 (above it) and finds index 4. ThreadMessagesOnly finds
    // index 3, the only Hwnd 0 entry. NothingMatches asks for window b with WM_APP+1, but b only
    // has WM_APP+200 and WM_USER+5.
    const std::vector<Queued> queued = {
        {a.Wnd(), WM_APP + 1}, {b.Wnd(), WM_APP + 200}, {a.Wnd(), WM_APP + 200},
        {0, WM_APP + 200},     {a.Wnd(), WM_APP + 3},   {b.Wnd(), WM_USER + 5},
    };
    for (std::size_t i = 0; i < queued.size(); ++i) {
      ASSERT_TRUE(PostMessage(queued[i].Wnd, queued[i].Msg, i, 0));
    }
    HWND filter = c.Window == 1   ? a.Wnd()
                  : c.Window == 2 ? b.Wnd()
                  : c.Window == 3 ? kThreadMessagesOnly
                                  : 0;

    TMsg msg;
    // The first peek leaves the entry queued, so the second peek with the same filter must return
    // the same entry.
    bool found = PeekMessage(msg, filter, c.Min, c.Max, PM_NOREMOVE);
    ASSERT_EQ(found, c.Expected >= 0);
    std::vector<std::uintptr_t> rest;
    // rest lists every index except the expected one, in posting order. It is what must remain
    // after removal, with relative order kept.
    for (std::size_t i = 0; i < queued.size(); ++i) {
      if (static_cast<int>(i) != c.Expected) rest.push_back(i);
    }
    if (found) {
      EXPECT_EQ(msg.WParam, static_cast<std::uintptr_t>(c.Expected));
      EXPECT_EQ(msg.Hwnd, queued[c.Expected].Wnd);
      EXPECT_EQ(msg.Message, queued[c.Expected].Msg);
      TMsg again;
      ASSERT_TRUE(PeekMessage(again, filter, c.Min, c.Max, PM_REMOVE));
      EXPECT_EQ(again.WParam, msg.WParam) << "PM_NOREMOVE must leave the message in place";
    }
    std::vector<std::uintptr_t> left;
    for (const TMsg& m : TakeAll()) left.push_back(m.WParam);
    EXPECT_EQ(left, rest);
    EXPECT_TRUE(a.Got().empty());  // peeking never dispatches posted messages
  });
}

// Min and Max both 0 means any message. NoFilter therefore finds index 0, and
// AnyWindowSingleMessage finds index 1 because b's entry precedes a's. The name lambda makes each
// case's name the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeekFilter,
    ::testing::Values(PeekCase{"WindowAndSingleMessage", 1, WM_APP + 200, WM_APP + 200, 2},
                      PeekCase{"WindowAnyMessage", 2, 0, 0, 1},
                      PeekCase{"AnyWindowSingleMessage", 0, WM_APP + 200, WM_APP + 200, 1},
                      PeekCase{"ThreadMessagesOnly", 3, 0, 0, 3},
                      PeekCase{"WindowAndRange", 1, WM_APP + 2, WM_APP + 10, 4},
                      PeekCase{"RangeBelowApp", 0, WM_USER, WM_USER + 10, 5},
                      PeekCase{"NothingMatches", 2, WM_APP + 1, WM_APP + 1, -1},
                      PeekCase{"NoFilter", 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// WM_QUIT.

TEST(Quit, GetMessageReturnsPostedMessagesThenFalseWithTheExitCode) {
  OnFreshThread([] {
    Recorder r;
    ASSERT_TRUE(PostMessage(r.Wnd(), WM_APP + 1, 1, 0));
    // Sets a pending quit with exit code 7. It is handed out only once the queue has nothing else
    // to give.
    PostQuitMessage(7);
    // Posted after the quit request, still taken before it (WM_QUIT is a flag, not an entry).
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_APP + 2, 2, 0));
    TMsg msg;
    ASSERT_TRUE(GetMessage(msg));
    EXPECT_EQ(msg.Message, WM_APP + 1);
    ASSERT_TRUE(GetMessage(msg));
    EXPECT_EQ(msg.Message, WM_APP + 2);
    // GetMessage returns false for the quit but still fills msg, so the caller gets the exit code
    // from WParam.
    EXPECT_FALSE(GetMessage(msg));
    EXPECT_EQ(msg.Message, WM_QUIT);
    EXPECT_EQ(msg.WParam, 7u);
    // Taken once: the queue is empty again.
    EXPECT_FALSE(PeekMessage(msg, 0, 0, 0, PM_REMOVE));
    // A negative exit code survives the trip through WParam.
    PostQuitMessage(-3);
    EXPECT_FALSE(GetMessage(msg));
    // -3 is stored as the unsigned two's complement pattern in WParam. Casting back through
    // intptr_t to int gives -3 again.
    EXPECT_EQ(static_cast<int>(static_cast<std::intptr_t>(msg.WParam)), -3);
  });
}

struct QuitFilterCase {
  const char* Name;
  std::uint32_t Min;
  std::uint32_t Max;
};

void PrintTo(const QuitFilterCase& c, std::ostream* os) {
  *os << c.Name;
}

class QuitFilter : public ::testing::TestWithParam<QuitFilterCase> {};

// A pending quit is returned even when the peek names a window and a range that excludes WM_QUIT,
// as in TimerOnly and JustBelowQuit. Only the quit is removed, and the queued message that matches
// no filter is left for the unfiltered peek.
TEST_P(QuitFilter, WmQuitIsReturnedWhateverTheRange) {
  const QuitFilterCase c = GetParam();
  OnFreshThread([&] {
    Recorder r;
    ASSERT_TRUE(PostMessage(r.Wnd(), WM_USER + 1, 0, 0));  // outside every filter below
    PostQuitMessage(5);
    TMsg msg;
    ASSERT_TRUE(PeekMessage(msg, r.Wnd(), c.Min, c.Max, PM_REMOVE));
    EXPECT_EQ(msg.Message, WM_QUIT);
    EXPECT_EQ(msg.WParam, 5u);
    // The unmatched message stays; the quit is gone.
    ASSERT_TRUE(PeekMessage(msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.Message, WM_USER + 1);
    EXPECT_FALSE(PeekMessage(msg, 0, 0, 0, PM_REMOVE));
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitFilter,
                         ::testing::Values(QuitFilterCase{"ExactlyQuit", WM_QUIT, WM_QUIT},
                                           QuitFilterCase{"AppRange", WM_APP, WM_APP + 500},
                                           QuitFilterCase{"TimerOnly", WM_TIMER, WM_TIMER},
                                           QuitFilterCase{"JustBelowQuit", WM_NULL + 1,
                                                          WM_QUIT - 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A matching queued message is taken ahead of the pending quit, even under a filter. Only after it
// is gone does the filtered peek return the quit.
TEST(Quit, FilteredPeekTakesItsMessageAndLeavesThePendingQuit) {
  OnFreshThread([] {
    Recorder r;
    ASSERT_TRUE(PostMessage(r.Wnd(), WM_APP + 200, 1, 0));
    PostQuitMessage(9);
    TMsg msg;
    ASSERT_TRUE(PeekMessage(msg, r.Wnd(), WM_APP + 200, WM_APP + 200, PM_REMOVE));
    EXPECT_EQ(msg.Message, WM_APP + 200);
    // The next filtered peek brings up the quit; without removal it stays for the loop.
    ASSERT_TRUE(PeekMessage(msg, r.Wnd(), WM_APP + 200, WM_APP + 200, PM_NOREMOVE));
    EXPECT_EQ(msg.Message, WM_QUIT);
    EXPECT_FALSE(GetMessage(msg));
    EXPECT_EQ(msg.WParam, 9u);
  });
}

struct LoopQuitCase {
  const char* Name;
  bool FromProcedure;  // PostQuitMessage inside the window procedure, else WM_QUIT from a worker
};

void PrintTo(const LoopQuitCase& c, std::ostream* os) {
  *os << c.Name;
}

class LoopQuit : public ::testing::TestWithParam<LoopQuitCase> {};

TEST_P(LoopQuit, RunMessageLoopDispatchesEverythingThenAnswersTheExitCode) {
  const bool fromProcedure = GetParam().FromProcedure;
  OnFreshThread([&] {
    // Either way the loop's result must be 42: from PostQuitMessage(WParam) in the procedure, or
    // from the WParam of a WM_QUIT posted to the thread.
    Recorder r("TPUtilWindow", [](TMessage& m) {
      if (m.Msg == WM_APP + 2) PostQuitMessage(static_cast<int>(m.WParam));
      // If neither quit arrives, the 5-second timer ends the loop with -99, so a failure shows as
      // a wrong code instead of a hang.
      if (m.Msg == WM_TIMER) PostQuitMessage(-99);  // safety net
    });
    SetTimer(r.Wnd(), 1, 5000);
    ThreadId self = GetCurrentThreadId();
    std::thread worker([&] {
      // All 100 posts come from the same worker before its quit or trigger message. Per-sender
      // order therefore requires every one to be dispatched before the loop returns.
      for (int i = 0; i < 100; ++i) PostMessage(r.Wnd(), WM_APP + 1, i, 0);
      if (fromProcedure) {
        PostMessage(r.Wnd(), WM_APP + 2, 42, 0);
      } else {
        PostThreadMessage(self, WM_QUIT, 42, 0);
      }
    });
    int code = RunMessageLoop();
    worker.join();
    EXPECT_EQ(code, 42);
    EXPECT_EQ(r.Count(WM_APP + 1), 100u);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopQuit,
                         ::testing::Values(LoopQuitCase{"PostQuitMessage", true},
                                           LoopQuitCase{"PostedWmQuit", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// The queue descriptor.

TEST(QueueFd, ReadableExactlyWhileWorkIsQueued) {
  OnFreshThread([] {
    Recorder r;
    // The descriptor belongs to the calling thread's queue, and repeated calls return the same
    // one.
    int fd = MessageQueueFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(MessageQueueFd(), fd);
    // FdReadable with 0 polls without waiting; the second argument is a wait in milliseconds.
    EXPECT_FALSE(FdReadable(fd, 0));

    ASSERT_TRUE(PostMessage(r.Wnd(), WM_APP, 1, 0));
    ASSERT_TRUE(PostMessage(r.Wnd(), WM_APP, 2, 0));
    EXPECT_TRUE(FdReadable(fd, 0));
    TMsg msg;
    ASSERT_TRUE(PeekMessage(msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(FdReadable(fd, 0)) << "peeking without removing keeps the work";
    ASSERT_TRUE(PeekMessage(msg, 0, 0, 0, PM_REMOVE));
    EXPECT_TRUE(FdReadable(fd, 0)) << "one message is still queued";
    ASSERT_TRUE(PeekMessage(msg, 0, 0, 0, PM_REMOVE));
    EXPECT_FALSE(FdReadable(fd, 0)) << "drained";

    // A pending quit counts as queued work on its own, and taking it with GetMessage makes the
    // descriptor quiet again.
    PostQuitMessage(1);
    EXPECT_TRUE(FdReadable(fd, 0));
    EXPECT_FALSE(GetMessage(msg));
    EXPECT_FALSE(FdReadable(fd, 0));

    // A post from another thread wakes a thread that waits on the descriptor.
    std::thread poster([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      PostMessage(r.Wnd(), WM_APP, 3, 0);
    });
    EXPECT_TRUE(FdReadable(fd, 3000));
    poster.join();
    EXPECT_EQ(TakeAll().size(), 1u);
    EXPECT_FALSE(FdReadable(fd, 0));
  });
}

// A cross-thread send makes the owner's descriptor readable like a post does. Pumping answers it:
// 5 * 3 = 15 goes back to the waiting sender, and nothing stays queued.
TEST(QueueFd, MessageSentFromAnotherThreadWakesTheOwner) {
  OnFreshThread([] {
    Recorder r;
    int fd = MessageQueueFd();
    std::intptr_t result = 0;
    std::atomic<bool> answered{false};
    std::thread sender([&] {
      answered = SendMessageTimeout(r.Wnd(), WM_APP + 4, 5, 0, SMTO_NORMAL, 5000, &result);
    });
    ASSERT_TRUE(FdReadable(fd, 5000));
    int code = 0;
    EXPECT_TRUE(PumpMessages(&code));
    sender.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(result, 15);
    EXPECT_FALSE(FdReadable(fd, 0));
  });
}

TEST(QueueFd, NoWakeUpIsLostWhileWorkersPostInBursts) {
  // The reader sleeps on the descriptor whenever it has drained the queue; a post that fails
  // to signal it would leave a message waiting behind a descriptor that is not readable.
  OnFreshThread([] {
    Recorder r;
    int fd = MessageQueueFd();
    constexpr int kWorkers = 2;
    constexpr int kEach = 20000;
    std::vector<std::thread> workers;
    for (int k = 0; k < kWorkers; ++k) {
      // Yielding every 64 posts creates bursts with gaps, so the reader repeatedly drains the
      // queue and goes back to waiting.
      workers.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          PostMessage(r.Wnd(), WM_APP, i, 0);
          if (i % 64 == 0) std::this_thread::yield();
        }
      });
    }
    std::size_t taken = 0;
    bool lost = false;
    TMsg msg;
    while (taken < kWorkers * kEach) {
      if (PeekMessage(msg, 0, 0, 0, PM_REMOVE)) {
        ++taken;
        continue;
      }
      // A 3-second wait that times out while a peek still finds a message means a post reached the
      // queue without signalling the descriptor. That case is recorded as lost rather than looping
      // forever.
      if (!FdReadable(fd, 3000)) {
        lost = PeekMessage(msg, 0, 0, 0, PM_NOREMOVE);
        break;
      }
    }
    for (auto& w : workers) w.join();
    EXPECT_FALSE(lost) << "a message waited while the descriptor was not readable";
    // 2 workers times 20000 posts is 40000 messages, all taken one at a time.
    EXPECT_EQ(taken, static_cast<std::size_t>(kWorkers * kEach));
    EXPECT_FALSE(FdReadable(fd, 0));
  });
}

// ---------------------------------------------------------------------------------------------
// Sent messages.

TEST(SendMessage, ToOwnWindowCallsTheProcedureDirectly) {
  OnFreshThread([] {
    Recorder r;
    // A send to a window of the same thread calls the procedure at once and queues nothing, so
    // even a 0 ms time-out succeeds. 4 * 3 gives 12 and 5 * 3 gives 15.
    EXPECT_EQ(SendMessage(r.Wnd(), WM_APP, 4, 0), 12);
    std::intptr_t result = 0;
    EXPECT_TRUE(SendMessageTimeout(r.Wnd(), WM_APP, 5, 0, SMTO_NORMAL, 0, &result));
    EXPECT_EQ(result, 15);
    EXPECT_EQ(r.Got().size(), 2u);
    EXPECT_TRUE(TakeAll().empty());
  });
}

TEST(SendMessage, ToAnotherThreadRunsOnTheOwnerAndReturnsItsResult) {
  LoopThread owner;
  // 14 * 3 = 42 and 2 * 3 = 6, both computed by the procedure on the owner thread.
  EXPECT_EQ(SendMessage(owner.Wnd(), WM_APP + 5, 14, 0), 42);
  std::intptr_t result = 0;
  EXPECT_TRUE(SendMessageTimeout(owner.Wnd(), WM_APP + 5, 2, 0, SMTO_NORMAL, 5000, &result));
  EXPECT_EQ(result, 6);
  ThreadId thread = 0;
  int pid = 0;
  ASSERT_TRUE(GetWindowThreadProcessId(owner.Wnd(), &thread, &pid));
  EXPECT_EQ(thread, owner.Tid());
  EXPECT_EQ(pid, ::getpid());
  EXPECT_EQ(owner.Stop(), 0);
  // Two sends dispatched; the safety timer's 10-second period has not elapsed, and the quit from
  // Stop is not counted.
  EXPECT_EQ(owner.Dispatched(), 2u);
}

TEST(SendMessage, ManySendersGetTheirOwnResults) {
  // The handler replaces the default result with WParam - LParam, so every answer depends on both
  // arguments of its own send.
  LoopThread owner([](TMessage& m) { m.Result = static_cast<std::intptr_t>(m.WParam) - m.LParam; });
  constexpr int kSenders = 4;
  constexpr int kEach = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> senders;
  for (int k = 0; k < kSenders; ++k) {
    senders.emplace_back([&, k] {
      for (int i = 0; i < kEach; ++i) {
        std::intptr_t result = 0;
        // k * 100000 + i keeps the values of different senders apart. For k = 2 and i = 7, w is
        // 200007 and the expected result 200005, so a reply delivered to the wrong sender is
        // detected.
        std::uintptr_t w = static_cast<std::uintptr_t>(k * 100000 + i);
        if (!SendMessageTimeout(owner.Wnd(), WM_APP, w, k, SMTO_NORMAL, 5000, &result) ||
            result != static_cast<std::intptr_t>(w) - k) {
          ++wrong;
        }
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(wrong.load(), 0);
  owner.Stop();
  // 4 senders times 300 sends is 1200, one procedure call per send.
  EXPECT_EQ(owner.Dispatched(), static_cast<std::size_t>(kSenders * kEach));
}

TEST(SendMessage, ProcedureRunsOnTheOwnerThread) {
  // Atomic because it is written on the owner thread and read here. SendMessage only returns after
  // the procedure has run, so no further wait is needed.
  std::atomic<ThreadId> ranOn{0};
  LoopThread owner([&](TMessage&) { ranOn = GetCurrentThreadId(); });
  SendMessage(owner.Wnd(), WM_APP, 0, 0);
  EXPECT_EQ(ranOn.load(), owner.Tid());
  EXPECT_NE(ranOn.load(), GetCurrentThreadId());
}

TEST(SendMessage, SentMessagesAreDispatchedInsideAFilteredPeekBeforePostedOnes) {
  OnFreshThread([] {
    Recorder r;
    ASSERT_TRUE(PostMessage(r.Wnd(), WM_APP + 1, 1, 0));
    std::atomic<bool> answered{false};
    std::thread sender([&] {
      std::intptr_t result = 0;
      answered = SendMessageTimeout(r.Wnd(), WM_APP + 2, 2, 0, SMTO_NORMAL, 5000, &result);
    });
    // A peek for a message that never comes still answers sent messages, and only those.
    TMsg msg;
    // WaitFor keeps calling the lambda. Each peek asks for WM_APP + 900, which is never posted, so
    // it finds nothing, yet it answers the incoming send along the way.
    bool sentSeen = platformtest::WaitFor([&] {
      EXPECT_FALSE(PeekMessage(msg, 0, WM_APP + 900, WM_APP + 900, PM_NOREMOVE));
      return r.Count(WM_APP + 2) == 1;
    });
    sender.join();
    ASSERT_TRUE(sentSeen);
    EXPECT_TRUE(answered.load());
    // The posted message must still be in the queue, and the next GetMessage returns it.
    EXPECT_EQ(r.Count(WM_APP + 1), 0u) << "posted message dispatched by a peek";
    ASSERT_TRUE(GetMessage(msg));
    EXPECT_EQ(msg.Message, WM_APP + 1);
  });
}

TEST(SendMessage, WaitingSenderAnswersMessagesSentBackToIt) {
  // The test thread sends to the owner; the owner's procedure sends back to a window of the
  // test thread, which is blocked in its own send. Without answering while waiting, both wait
  // until their time-outs.
  OnFreshThread([] {
    // mine answers 100 + LParam. The owner's nested send uses LParam 5, so it gets 105, and the
    // owner returns 105 * 2 = 210.
    Recorder mine("TPUtilWindow", [](TMessage& m) { m.Result = 100 + m.LParam; });
    HWND mineWnd = mine.Wnd();
    LoopThread owner([mineWnd](TMessage& m) {
      if (m.Msg != WM_APP + 7) return;
      std::intptr_t back = 0;
      // The inner 3000 ms limit is shorter than the outer 4000 ms one. A deadlock therefore ends
      // as result -1, which fails the 210 check, instead of failing the outer send.
      if (SendMessageTimeout(mineWnd, WM_APP + 8, 0, 5, SMTO_NORMAL, 3000, &back)) {
        m.Result = back * 2;
      } else {
        m.Result = -1;
      }
    });
    std::intptr_t result = 0;
    ASSERT_TRUE(SendMessageTimeout(owner.Wnd(), WM_APP + 7, 0, 0, SMTO_NORMAL, 4000, &result));
    EXPECT_EQ(result, 210);
    ASSERT_EQ(mine.Got().size(), 1u);
    // The nested send was answered on the test thread while that thread was blocked in its own
    // SendMessageTimeout.
    EXPECT_EQ(mine.Threads()[0], GetCurrentThreadId());
  });
}

TEST(SendMessage, CopyDataReachesAnotherThreadIntact) {
  std::vector<unsigned char> seen;
  std::uintptr_t seenType = 0;
  LoopThread owner([&](TMessage& m) {
    if (m.Msg != WM_COPYDATA) return;
    // The handler copies the bytes out while still inside the call. seen and seenType are written
    // on the owner thread and read here only after Stop has joined it.
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(m.LParam);
    seenType = copy->dwData;
    const auto* bytes = static_cast<const unsigned char*>(copy->lpData);
    seen.assign(bytes, bytes + copy->cbData);
    m.Result = 1;
  });
  std::vector<unsigned char> block(5000);
  // The byte pattern i * 7 truncated to 8 bits varies across the 5000 bytes, so a shifted or
  // truncated copy would not compare equal.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7);
  COPYDATASTRUCT copy{3, static_cast<std::uint32_t>(block.size()), block.data()};
  std::intptr_t result = 0;
  ASSERT_TRUE(SendMessageTimeout(owner.Wnd(), WM_COPYDATA, 0,
                                 reinterpret_cast<std::intptr_t>(&copy), SMTO_NORMAL, 5000,
                                 &result));
  EXPECT_EQ(result, 1);
  owner.Stop();
  EXPECT_EQ(seenType, 3u);
  EXPECT_EQ(seen, block);
}

TEST(SendMessage, TimesOutOnAThreadThatNeverPumpsAndIsTakenBack) {
  std::promise<HWND> created;
  std::promise<void> release;
  std::atomic<int> calls{0};
  std::thread owner([&] {
    HWND wnd = AllocateHWnd([&](TMessage&) { ++calls; });
    created.set_value(wnd);
    // The owner does not pump until released; the 10-second bound keeps it from waiting forever.
    release.get_future().wait_for(std::chrono::seconds(10));
    // This pump runs after the sender has given up, so calls must stay 0: the abandoned message is
    // withdrawn, not delivered late.
    PumpFor(50);  // the message given up by the sender must not run now
    DeallocateHWnd(wnd);
  });
  HWND wnd = created.get_future().get();
  std::intptr_t result = 123;
  // The 50 ms send fails because nobody answers, and result is overwritten from 123 to 0.
  EXPECT_FALSE(SendMessageTimeout(wnd, WM_APP, 0, 0, SMTO_NORMAL, 50, &result));
  EXPECT_EQ(result, 0);
  release.set_value();
  owner.join();
  EXPECT_EQ(calls.load(), 0);
}

TEST(SendMessage, FailsOnceTheOwnerThreadHasEnded) {
  HWND wnd = 0;
  ThreadId tid = 0;
  std::string info;
  OnFreshThread([&] {
    wnd = AllocateHWnd([](TMessage& m) { m.Result = 1; });
    tid = GetCurrentThreadId();
    EXPECT_TRUE(IsWindow(wnd));
    std::string session = SessionDirectory();
    // When a session directory exists, each window has a description file named from the process
    // id and the handle. It must disappear once the owning thread ends.
    if (!session.empty()) {
      info = session + "/win/" + std::to_string(::getpid()) + "-" + std::to_string(wnd) + ".info";
      EXPECT_EQ(::access(info.c_str(), F_OK), 0);
    }
    // The thread ends without DeallocateHWnd: its queue takes the window with it.
  });
  EXPECT_FALSE(IsWindow(wnd));
  // A send to a window that no longer exists returns 0 without calling anything. Every other
  // operation on the window or the dead thread fails.
  EXPECT_EQ(SendMessage(wnd, WM_APP, 0, 0), 0);
  std::intptr_t result = 0;
  EXPECT_FALSE(SendMessageTimeout(wnd, WM_APP, 0, 0, SMTO_NORMAL, 1000, &result));
  EXPECT_FALSE(PostMessage(wnd, WM_APP, 0, 0));
  EXPECT_FALSE(PostThreadMessage(tid, WM_APP, 0, 0));
  if (!info.empty()) {
    EXPECT_NE(::access(info.c_str(), F_OK), 0) << "description file left";
  }
}

// ---------------------------------------------------------------------------------------------
// Window lifetime and description.

TEST(Windows, MessagesForADeallocatedWindowAreDropped) {
  OnFreshThread([] {
    // A unique_ptr is used so the Recorder object, and thus its Got() record, outlives the window
    // that is deallocated directly by handle.
    auto gone = std::make_unique<Recorder>();
    Recorder stays;
    HWND goneWnd = gone->Wnd();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostMessage(goneWnd, WM_APP, i, 0));
    ASSERT_TRUE(PostMessage(stays.Wnd(), WM_APP, 9, 0));
    // SetTimer returns the id it was given, 4, for a window timer.
    ASSERT_EQ(SetTimer(goneWnd, 4, 10), 4u);
    DeallocateHWnd(goneWnd);

    EXPECT_FALSE(IsWindow(goneWnd));
    EXPECT_FALSE(PostMessage(goneWnd, WM_APP, 0, 0));
    EXPECT_EQ(SendMessage(goneWnd, WM_APP, 1, 0), 0);
    EXPECT_FALSE(KillTimer(goneWnd, 4)) << "the window's timers go with it";
    // 60 ms covers several 10 ms periods, so a timer that survived the window would have fired.
    // Only the message for the surviving window is dispatched.
    PumpFor(60);
    EXPECT_TRUE(gone->Got().empty());
    ASSERT_EQ(stays.Got().size(), 1u);
    EXPECT_EQ(stays.Got()[0].WParam, 9u);
  });
}

TEST(Windows, HandlesAreNeverReused) {
  OnFreshThread([] {
    std::set<HWND> seen;
    for (int i = 0; i < 200; ++i) {
      // A window with no procedure is accepted. 200 allocate and deallocate cycles must never hand
      // out the same handle twice.
      HWND wnd = AllocateHWnd(nullptr);
      ASSERT_NE(wnd, 0u);
      EXPECT_TRUE(seen.insert(wnd).second) << "handle " << wnd << " given twice";
      DeallocateHWnd(wnd);
    }
  });
}

TEST(Windows, OnlyTheOwnerThreadCanDestroyOrRenameAWindow) {
  LoopThread owner;
  OnFreshThread([&] {
    DeallocateHWnd(owner.Wnd());
    EXPECT_FALSE(SetWindowText(owner.Wnd(), "stolen"));
  });
  EXPECT_TRUE(IsWindow(owner.Wnd()));
  EXPECT_EQ(GetWindowText(owner.Wnd()), "");
  // Neither the foreign DeallocateHWnd nor the SetWindowText had an effect: the title is still
  // empty and the procedure still answers 1 * 3 = 3.
  EXPECT_EQ(SendMessage(owner.Wnd(), WM_APP, 1, 0), 3);
}

TEST(Windows, ClassTitleAndOwnerAreReported) {
  OnFreshThread([] {
    Recorder r("TestClassA");
    // The title contains spaces, a newline and the handle number, so it has to be stored and
    // matched whole.
    std::string title = "Title with spaces\nand a second line " + std::to_string(r.Wnd());
    ASSERT_TRUE(SetWindowText(r.Wnd(), title));
    EXPECT_EQ(GetWindowText(r.Wnd()), title);
    EXPECT_EQ(GetClassName(r.Wnd()), "TestClassA");
    ThreadId thread = 0;
    int pid = 0;
    ASSERT_TRUE(GetWindowThreadProcessId(r.Wnd(), &thread, &pid));
    EXPECT_EQ(thread, GetCurrentThreadId());
    EXPECT_EQ(pid, ::getpid());

    std::vector<HWND> all = EnumWindows();
    EXPECT_NE(std::find(all.begin(), all.end(), r.Wnd()), all.end());

    struct Query {
      std::string Class;
      std::string Title;
      bool Finds;
    };
    // An empty class or title matches anything. Class names compare with case, and a title must
    // match completely, not by prefix.
    const Query queries[] = {
        {"TestClassA", title, true},    {"", title, true},
        {"TestClassA", "", true},       {"testclassa", title, false},
        {"TestClassA", "Title", false}, {"TestClassB", "", false},
    };
    for (const Query& q : queries) {
      std::vector<HWND> found = FindWindows(q.Class, q.Title);
      bool has = std::find(found.begin(), found.end(), r.Wnd()) != found.end();
      EXPECT_EQ(has, q.Finds) << "class '" << q.Class << "' title '" << q.Title << "'";
    }

    // Handle 0 is never a window: queries on it give false or an empty string.
    EXPECT_FALSE(IsWindow(0));
    EXPECT_EQ(GetClassName(0), "");
    EXPECT_FALSE(GetWindowThreadProcessId(0, &thread, &pid));
  });
}

// ---------------------------------------------------------------------------------------------
// Timers.

TEST(Timers, RepeatingTimersFireUntilKilled) {
  OnFreshThread([] {
    Recorder a;
    Recorder b;
    // fired counts WM_TIMER messages with one id. Comparing it with Count(WM_TIMER) shows whether
    // a timer message reached the wrong window.
    auto fired = [](const Recorder& r, std::uintptr_t id) {
      std::size_t n = 0;
      for (const TMessage& m : r.Got()) n += (m.Msg == WM_TIMER && m.WParam == id) ? 1 : 0;
      return n;
    };
    ASSERT_EQ(SetTimer(a.Wnd(), 7, 15), 7u);
    ASSERT_EQ(SetTimer(b.Wnd(), 8, 15), 8u);
    ASSERT_TRUE(PumpUntil([&] { return fired(a, 7) >= 3 && fired(b, 8) >= 3; }));
    EXPECT_EQ(a.Count(WM_TIMER), fired(a, 7)) << "a timer reached the wrong window";

    ASSERT_TRUE(KillTimer(a.Wnd(), 7));
    // A second KillTimer on the same id fails, since the first one removed it.
    EXPECT_FALSE(KillTimer(a.Wnd(), 7));
    std::size_t afterKill = fired(a, 7);
    std::size_t bBefore = fired(b, 8);
    // 120 ms is eight 15 ms periods, enough for b to fire again while a stays silent.
    PumpFor(120);
    EXPECT_EQ(fired(a, 7), afterKill) << "killed timer still fires";
    EXPECT_GT(fired(b, 8), bBefore) << "the other timer stopped too";
    EXPECT_TRUE(KillTimer(b.Wnd(), 8));
  });
}

TEST(Timers, OverdueTimerLeavesOnePendingMessage) {
  OnFreshThread([] {
    Recorder r;
    ASSERT_NE(SetTimer(r.Wnd(), 1, 10), 0u);
    // Ten periods pass without pumping, yet only one WM_TIMER is waiting. Expiries of one timer do
    // not pile up into several messages.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // about ten periods
    std::vector<TMsg> all = TakeAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Message, WM_TIMER);
    EXPECT_EQ(all[0].Hwnd, r.Wnd());
    EXPECT_EQ(all[0].WParam, 1u);
    KillTimer(r.Wnd(), 1);
  });
}

TEST(Timers, DueTimerMakesTheQueueFdReadable) {
  OnFreshThread([] {
    Recorder r;
    int fd = MessageQueueFd();
    // The descriptor is quiet until the 30 ms timer comes due, then becomes readable without any
    // post.
    ASSERT_NE(SetTimer(r.Wnd(), 2, 30), 0u);
    EXPECT_FALSE(FdReadable(fd, 0));
    ASSERT_TRUE(FdReadable(fd, 3000));
    TMsg msg;
    ASSERT_TRUE(PeekMessage(msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.Message, WM_TIMER);
    EXPECT_EQ(msg.WParam, 2u);
    // Restarting it with a long interval leaves nothing due.
    ASSERT_NE(SetTimer(r.Wnd(), 2, 60000), 0u);
    EXPECT_FALSE(FdReadable(fd, 50));
    EXPECT_TRUE(KillTimer(r.Wnd(), 2));
  });
}

TEST(Timers, ThreadTimerGetsAFreshIdAndNoWindow) {
  OnFreshThread([] {
    // Window 0 with id 0 asks for a thread timer with a newly chosen nonzero id. Two such calls
    // give different ids.
    std::uintptr_t id = SetTimer(0, 0, 10);
    ASSERT_NE(id, 0u);
    std::uintptr_t other = SetTimer(0, 0, 10);
    ASSERT_NE(other, 0u);
    EXPECT_NE(other, id);
    EXPECT_EQ(SetTimer(0, id, 10), id) << "naming an existing thread timer resets it";
    EXPECT_TRUE(KillTimer(0, other));
    TMsg msg;
    // Only the timer that was not killed can fire. Its message carries no window and its id in
    // WParam.
    ASSERT_TRUE(
        platformtest::WaitFor([&] { return PeekMessage(msg, 0, WM_TIMER, WM_TIMER, PM_REMOVE); }));
    EXPECT_EQ(msg.Hwnd, 0u);
    EXPECT_EQ(msg.WParam, id);
    EXPECT_TRUE(KillTimer(0, id));
  });
}

TEST(Timers, WindowOfAnotherThreadIsRefused) {
  LoopThread owner;
  OnFreshThread([&] {
    // Refused with 0 because the window belongs to the LoopThread, not to the calling thread.
    EXPECT_EQ(SetTimer(owner.Wnd(), 1, 10), 0u);
    EXPECT_FALSE(KillTimer(owner.Wnd(), 999));  // the owner's safety timer is not ours
  });
}

// ---------------------------------------------------------------------------------------------
// Setting the system clock.

TEST(TimeChange, EveryWindowOfTheProcessGetsOneWhenTheClockIsSet) {
  OnFreshThread([] {
    Recorder first, second;
    LoopThread other;
    // One WM_TIMECHANGE goes to every window of the process: two on this thread and one on the
    // LoopThread.
    BroadcastTimeChange();
    EXPECT_TRUE(PumpUntil([&] { return first.Count(WM_TIMECHANGE) == 1; }));
    EXPECT_TRUE(PumpUntil([&] { return second.Count(WM_TIMECHANGE) == 1; }));
    // Got().size() of 1 shows each window got the message exactly once and nothing else.
    EXPECT_EQ(first.Got().size(), 1u);
    EXPECT_EQ(second.Got().size(), 1u);
    other.Stop();  // its quit comes after the message posted before it
    // The LoopThread's window received only WM_TIMECHANGE before the quit from Stop, so it
    // dispatched exactly one message.
    EXPECT_EQ(other.Dispatched(), 1u);
  });
}

// Sets the real clock (to the time it has): every process of the machine with windows gets the
// message, so this runs only when asked for, as root, with TERVIK_TEST_SET_CLOCK=1.
TEST(TimeChange, SettingTheSystemClockPostsIt) {
  // Skipped unless running as root and the variable is set at all; its value is not checked.
  if (::geteuid() != 0 || std::getenv("TERVIK_TEST_SET_CLOCK") == nullptr)
    GTEST_SKIP() << "sets the machine's clock: needs root and TERVIK_TEST_SET_CLOCK=1";
  OnFreshThread([] {
    Recorder window;
    timespec real{}, before{}, after{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    ::clock_gettime(CLOCK_MONOTONIC, &after);
    // elapsed is the monotonic time between two consecutive reads taken right after the real-time
    // read. Adding it moves the clock forward by only that small amount.
    const long long elapsed = (after.tv_sec - before.tv_sec) * 1000000000LL +
                              (after.tv_nsec - before.tv_nsec);
    // The carry into seconds keeps tv_nsec below one second. With tv_nsec 999999900 and elapsed
    // 250, ns is 1000000150, so tv_sec grows by 1 and tv_nsec becomes 150.
    const long long ns = real.tv_nsec + elapsed;
    real.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    real.tv_nsec = static_cast<long>(ns % 1000000000LL);
    ASSERT_EQ(::clock_settime(CLOCK_REALTIME, &real), 0) << std::strerror(errno);
    // Setting the real clock must make WM_TIMECHANGE reach this window exactly once, without
    // BroadcastTimeChange being called.
    EXPECT_TRUE(PumpUntil([&] { return window.Count(WM_TIMECHANGE) == 1; }));
  });
}

}  // namespace
