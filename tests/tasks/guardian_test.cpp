// The guardian: work queued to the main thread, dropped once the owner has terminated it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/mainthread.h"
#include "tasks/guardian.h"
#include "tasks/wait.h"

namespace {

using taskstest::PumpUntil;

// Runs on the main thread after everything queued before it: the point where every earlier
// item has either run or been dropped.
bool DrainMainQueue() {
  auto drained = std::make_shared<std::atomic<bool>>(false);
  if (!QueueToMainThread([drained] { *drained = true; })) return false;
  return PumpUntil([&] { return drained->load(); });
}

// A guardian that tells when it is freed.
class TProbeGuardian : public TQvGuardian {
 public:
  explicit TProbeGuardian(std::atomic<bool>* freed) : freed_(freed) {}
  ~TProbeGuardian() override { *freed_ = true; }

 private:
  std::atomic<bool>* freed_;
};

TEST(GuardianTest, QueuedWorkRunsOnTheMainThreadInOrderAndQueueNeverWaits) {
  auto guardian = MakeRef<TQvGuardian>();
  std::vector<int> order;
  int offMain = 0;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i)
      guardian->Queue([&, i] {
        if (!IsMainThread()) ++offMain;
        order.push_back(i);
      });
  });
  worker.join();  // every Queue returned although the main thread has not pumped yet
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(DrainMainQueue());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(offMain, 0);
  EXPECT_FALSE(guardian->IsTerminated());
}

TEST(GuardianTest, ItemsDoNotRunOnceTheGuardianIsTerminated) {
  struct Case {
    const char* name;
    int queuedBefore;  // items queued before Terminate (still waiting when it happens)
    int queuedAfter;
  };
  const Case cases[] = {{"queued before", 3, 0}, {"queued after", 0, 3}, {"both", 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto guardian = MakeRef<TQvGuardian>();
    std::atomic<int> ran{0};
    auto queueFromWorker = [&](int count) {
      std::thread t([&] {
        for (int i = 0; i < count; ++i) guardian->Queue([&] { ++ran; });
      });
      t.join();
    };
    queueFromWorker(c.queuedBefore);
    guardian->Terminate();
    EXPECT_TRUE(guardian->IsTerminated());
    queueFromWorker(c.queuedAfter);
    ASSERT_TRUE(DrainMainQueue());
    EXPECT_EQ(ran, 0);
  }
}

TEST(GuardianTest, NoItemRunsAfterTerminateWhileAWorkerKeepsQueueing) {
  auto guardian = MakeRef<TQvGuardian>();
  std::atomic<bool> stop{false};
  std::atomic<int> queued{0};
  int ran = 0, ranAfterTerminate = 0;
  bool terminated = false;  // main thread only
  std::thread worker([&] {
    while (!stop) {
      guardian->Queue([&] {
        ++ran;
        if (terminated) ++ranAfterTerminate;
      });
      ++queued;
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return ran >= 50; }));
  guardian->Terminate();
  terminated = true;
  const int queuedAtTerminate = queued;
  PumpUntil([&] { return queued >= queuedAtTerminate + 50; });
  stop = true;
  worker.join();
  ASSERT_TRUE(DrainMainQueue());
  EXPECT_GE(queued, queuedAtTerminate + 50);  // the worker went on queueing meanwhile
  EXPECT_EQ(ranAfterTerminate, 0);
}

TEST(GuardianTest, AQueuedItemKeepsTheGuardianAliveUntilItHasRun) {
  struct Case {
    const char* name;
    bool terminate;
  };
  for (const Case& c : {Case{"live", false}, Case{"terminated", true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> freed{false};
    int ran = 0;
    {
      auto guardian = MakeRef<TProbeGuardian>(&freed);
      std::thread t([g = TXRef<TQvGuardian>(guardian.Get()), &ran] { g->Queue([&] { ++ran; }); });
      t.join();
      if (c.terminate) guardian->Terminate();
    }  // the owner's reference is gone; the item still holds one
    EXPECT_FALSE(freed);
    ASSERT_TRUE(DrainMainQueue());
    EXPECT_EQ(ran, c.terminate ? 0 : 1);
    EXPECT_TRUE(freed);  // the item was the last reference
  }
}

}  // namespace
