#include "platform/clock.h"

#include <time.h>

namespace platform {

TWallTime RealTimeNow() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), ts.tv_nsec};
}

std::int64_t MonotonicNs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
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
