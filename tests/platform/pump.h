//===- tests/platform/pump.h - Bounded waits on the calling thread's message queue -*- C++ -*-===//
//
// Helpers shared by the platform tests. Every wait has a time limit, so a fault shows up as a
// failed expectation instead of a hung test.
//===----------------------------------------------------------------------===//
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages.h"

namespace platformtest {

inline bool FdReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

// Dispatches the calling thread's messages until done() holds or timeoutMs passed; answers
// done(). A WM_QUIT taken meanwhile is put back with PostQuitMessage and ends the wait.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int fd = platform::MessageQueueFd();
  for (;;) {
    int code = 0;
    if (!platform::PumpMessages(&code)) {
      platform::PostQuitMessage(code);
      return done();
    }
    if (done()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return done();
    FdReadable(fd, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

// Dispatches the calling thread's messages for a while (for "nothing more arrives" checks).
inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// Removes and answers every message waiting in the calling thread's queue (no dispatch).
inline std::vector<platform::TMsg> TakeAll() {
  std::vector<platform::TMsg> all;
  platform::TMsg msg;
  while (platform::PeekMessage(msg, 0, 0, 0, platform::PM_REMOVE)) all.push_back(msg);
  return all;
}

// Polls cond every 10 ms until it holds or timeoutMs passed (for state in other processes).
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs fn on a new thread (and so with a new, empty message queue) and joins it.
template <typename Fn>
void OnFreshThread(Fn&& fn) {
  std::thread t(std::forward<Fn>(fn));
  t.join();
}

}  // namespace platformtest
