/*
 * Reads the real-time and monotonic system clocks and converts seconds to civil time and back.
 * Wall-clock overrides form a chain through previous_: each constructor publishes its time in two
 * atomics and becomes the current one, and each destructor puts back the one before it, so
 * overrides must end in reverse order of creation.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace platform {

namespace {
std::atomic<TWallClockOverride*> wallClockOverride{nullptr};
std::atomic<std::int64_t> overrideSeconds{0};
std::atomic<long> overrideNanos{0};
}  // namespace

TWallClockOverride::TWallClockOverride(TWallTime Now)
    : now_(Now), previous_(wallClockOverride.load()) {
  overrideSeconds = Now.Seconds;
  overrideNanos = Now.Nanos;
  wallClockOverride = this;
}

TWallClockOverride::~TWallClockOverride() {
  wallClockOverride = previous_;
  if (previous_) {
    overrideSeconds = previous_->now_.Seconds;
    overrideNanos = previous_->now_.Nanos;
  }
}

void TWallClockOverride::Advance(std::int64_t Seconds) {
  now_.Seconds += Seconds;
  // Only the current override republishes its seconds; an older one keeps its moved time in now_,
  // which its successor's destructor publishes. Nanos never change here.
  if (wallClockOverride.load() == this) overrideSeconds = now_.Seconds;
}

TWallTime RealTimeNow() {
  if (wallClockOverride.load(std::memory_order_acquire) != nullptr)
    return {overrideSeconds.load(), overrideNanos.load()};
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), ts.tv_nsec};
}

std::int64_t MonotonicNs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Example: 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool LocalTime(std::int64_t Seconds, struct tm* Out) {
  const auto t = static_cast<std::time_t>(Seconds);
  return ::localtime_r(&t, Out) != nullptr;
}

bool UtcTime(std::int64_t Seconds, struct tm* Out) {
  const auto t = static_cast<std::time_t>(Seconds);
  return ::gmtime_r(&t, Out) != nullptr;
}

std::optional<std::int64_t> LocalTimeToSeconds(struct tm Local) {
  Local.tm_wday = -1;  // mktime sets it on success (-1 is also a valid second)
  const std::time_t t = std::mktime(&Local);
  if (t == static_cast<std::time_t>(-1) && Local.tm_wday == -1) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace platform
