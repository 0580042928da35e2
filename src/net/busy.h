//===- net/busy.h - A busy server waited out: Retry-After, jitter, the wait's bounds -*- C++ -*-===//
//
// A server that sheds load answers 503 (Service Unavailable) or 429 (Too Many Requests) with
// "Retry-After: SECONDS" or "Retry-After: HTTP-DATE". The setup waits that long before it asks
// again, plus a random share of the wait (jitter), so that many setups turned away at one moment
// do not all come back at the same moment:
//
//   TXBusyWaiter busy(url, cancel);
//   for (;;) {
//     ... one request ...
//     if (busy.WaitOut(status, http->ReplyRetryAfter)) continue;   // waited; ask again
//     if (!busy.GaveUp().empty()) ... fail with it ...
//     break;
//   }
//
//   busy reply  status 503 or 429 with a Retry-After that parses (ParseRetryAfter); any other
//               reply is no busy reply (a 503 without Retry-After is a server fault, retried or
//               not by the caller's own rule).
//   the wait    the server's seconds (at least 1), then JitteredDelayMs: that plus a random
//               part of up to half of it; cut to what is left of the request's limit.
//   its bounds  one request waits at most BusyWaitLimitMs() in all (kMaxBusyWaitSeconds, five
//               minutes, unless set): a Retry-After beyond it is waited only up to it, and once
//               it is used up the waiter gives up ("the server is still busy after setup
//               waited 300 seconds"). A wait that would pass the run's deadline
//               (SetBusyDeadline) is not begun. Cancel and the program's end stop a wait as
//               they stop a transfer.
//   telling     each wait is a "busy" event (framework/eventlog.h) with the address, the status,
//               the server's Retry-After and the wait in ms; and, when the calling thread has a
//               TXBusyNoticeScope, its notice is called with the wait in whole seconds (rounded
//               up) before the wait begins (the window and the console say "The server is busy;
//               trying again in 20 seconds").
//
// Random source: JitteredDelayMs draws from the process's jitter source, a uniform number in
// [0, 1); SetJitterSource replaces it (tests), a null function restores the default (a
// generator per thread seeded from the system's random device).
//
// Threads: a waiter is used on one thread. The jitter source, the deadline and the notice
// scopes may be set from any thread (a scope belongs to the thread that made it). Failure:
// nothing throws but std::bad_alloc.
//===----------------------------------------------------------------------===//
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline constexpr int64_t kMaxBusyWaitSeconds = 300;

// The seconds a Retry-After value asks for, counted from NowSeconds (Unix time): a number of
// seconds (digits only), or a date in the form of RFC 9110 (IMF-fixdate "Sun, 06 Nov 1994
// 08:49:37 GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT", asctime "Sun Nov  6 08:49:37 1994").
// A date already past asks for 0. nullopt for anything else.
std::optional<int64_t> ParseRetryAfter(std::string_view Value, int64_t NowSeconds);

// BaseMs plus a random part of [0, BaseMs / 2]: every retry's delay.
int64_t JitteredDelayMs(int64_t BaseMs);
// Replaces the jitter's random source (a number in [0, 1)); null restores the default.
void SetJitterSource(std::function<double()> Source);

// The most one request waits for a busy server in all (process-wide, any thread); <= 0 restores
// kMaxBusyWaitSeconds.
void SetBusyWaitLimitMs(int64_t Ms);
int64_t BusyWaitLimitMs();

// The run's deadline on the monotonic clock (platform::MonotonicNs); 0 for none (the default).
void SetBusyDeadline(int64_t MonotonicNs);
int64_t BusyDeadline();

// While it lives, the busy waits of this thread call Notice(seconds) before they begin.
class TXBusyNoticeScope {
 public:
  explicit TXBusyNoticeScope(std::function<void(int64_t Seconds)> Notice);
  ~TXBusyNoticeScope();
  TXBusyNoticeScope(const TXBusyNoticeScope&) = delete;
  TXBusyNoticeScope& operator=(const TXBusyNoticeScope&) = delete;

 private:
  std::function<void(int64_t)> notice_;
  TXBusyNoticeScope* previous_;
};

class TXBusyWaiter {
 public:
  explicit TXBusyWaiter(std::string Url, const std::atomic<bool>* Cancel = nullptr);

  // After a reply of Status with the Retry-After header's value RetryAfter ("" when none): true
  // when it was a busy reply and its wait is over (ask again); false when it was no busy reply,
  // or when the waiter gave up (GaveUp says why).
  bool WaitOut(long Status, const std::string& RetryAfter);
  // Why the last WaitOut gave up; "" when it did not.
  const std::string& GaveUp() const { return gaveUp_; }
  int Waits() const { return waits_; }
  int64_t WaitedMs() const { return waitedMs_; }

 private:
  std::string url_;
  const std::atomic<bool>* cancel_;
  std::string gaveUp_;
  int waits_ = 0;
  int64_t waitedMs_ = 0;
};

// Waits Ms milliseconds in short steps; false when Cancel became true or the program is ending.
bool WaitInterruptibly(int64_t Ms, const std::atomic<bool>* Cancel);
