// Handing work from background threads to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/mainthread.h"
#include "platform/messages.h"

namespace {

void Pump() {
  // A single pass over the pending messages, running whatever work has been queued so far.
  int code = 0;
  platform::PumpMessages(&code);
}

TEST(MainThreadTest, QueuedWorkRunsOnTheMainThreadInOrderWithoutWaiting) {
  std::vector<int> order;
  std::vector<bool> onMain;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i)
      EXPECT_TRUE(QueueToMainThread([&, i] {
        order.push_back(i);
        onMain.push_back(IsMainThread());
      }));
  });
  worker.join();  // returned although nothing has run yet
  EXPECT_TRUE(order.empty());
  // One pump runs all five items, in queue order, each on the main thread.
  Pump();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (bool b : onMain) EXPECT_TRUE(b);
}

TEST(MainThreadTest, SynchronizeWaitsForTheMainThreadAndCarriesExceptions) {
  std::atomic<bool> ran{false}, returned{false}, caught{false}, finished{false};
  std::thread worker([&] {
    // This call blocks the worker until the main thread pumps and runs the work; an exception
    // thrown there is rethrown in the worker.
    EXPECT_TRUE(SynchronizeWithMainThread([&] { ran = IsMainThread(); }));
    returned = true;
    try {
      SynchronizeWithMainThread([] { throw std::runtime_error("from main"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "from main";
    }
    finished = true;
  });
  // The worker waits until the main thread pumps.
  while (!returned) {
    // The main thread pumps until the first call returns, then keeps pumping below, since the
    // second call also waits on it.
    Pump();
    std::this_thread::yield();
  }
  while (!finished) Pump();
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(caught);
}

TEST(MainThreadTest, OnTheMainThreadSynchronizeRunsAtOnce) {
  bool ran = false;
  // Called on the main thread, the work runs at once without any pumping.
  EXPECT_TRUE(SynchronizeWithMainThread([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

}  // namespace
