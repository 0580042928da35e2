//===- tests/tasks/wait.h - Bounded waits for the task tests -*- C++ -*-===//
//
// Every wait pumps the main thread's messages (so synchronized deliveries and queued items can
// run) and gives up after a time limit, so a fault shows up as a failed expectation.
//===----------------------------------------------------------------------===//
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/messages.h"
#include "tasks/future.h"

namespace taskstest {

inline constexpr int kWaitMs = 10000;

// Pumps the calling thread's messages until done() holds or timeoutMs passed; answers done().
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int code = 0;
    if (!platform::PumpMessages(&code)) {  // not ours: put the quit back
      platform::PostQuitMessage(code);
      return done();
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// For threads other than the main one: waits, without pumping, until cond() holds or timeoutMs
// passed; answers cond().
inline bool SpinUntil(const std::function<bool()>& cond, int timeoutMs = kWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    std::this_thread::yield();
  }
  return true;
}

// Waits until every Async thread has ended.
inline bool AllTasksEnded(int timeoutMs = kWaitMs) {
  return PumpUntil([] { return QvFuture::RunningTasks() == 0; }, timeoutMs);
}

// Waits for a future's outcome (through its done handler); a pending result on time-out.
inline TQvFutureResult Await(IQvFuture* future, int timeoutMs = kWaitMs) {
  struct TState {
    std::mutex lock;
    TQvFutureResult result;
    std::atomic<bool> done{false};
  };
  auto state = std::make_shared<TState>();  // the handler may outlive a failed wait
  future->OnDone([state](const TQvFutureResult& r) {
    std::lock_guard<std::mutex> lock(state->lock);
    state->result = r;
    state->done = true;
  });
  PumpUntil([&] { return state->done.load(); }, timeoutMs);
  std::lock_guard<std::mutex> lock(state->lock);
  return state->result;
}

// The value of a result as an int (-1 when it has none or another type).
inline int IntOf(const TQvFutureResult& r) {
  if (!r.Value) return -1;
  const int* v = std::any_cast<int>(&*r.Value);
  return v ? *v : -1;
}

}  // namespace taskstest
