//===- platform/clock.h - The system clocks and local time -*- C++ -*-===//
//
// The one place where the program reads the clocks and converts between seconds and civil
// time; the layers above ask here instead of the C library.
//
//   RealTimeNow        the system's wall clock (seconds and nanoseconds since the Unix epoch);
//                      it jumps when someone sets the clock (the message layer then posts
//                      WM_TIMECHANGE to every window of the process, messages.h)
//   MonotonicNs        a clock that never jumps, for intervals and time-outs
//   LocalTime, UtcTime seconds since the epoch -> broken-down civil time, in the local time zone
//                      (its rules for that date) or in UTC
//   LocalTimeToSeconds broken-down local civil time -> seconds since the epoch (the date's own
//                      daylight-saving rule decides when tm_isdst is -1)
//   TWallClockOverride while it lives, RealTimeNow answers a set time instead of the system's
//                      (for tests of what depends on the date; intervals keep MonotonicNs)
//
// Threads: any thread. Failure: LocalTime and UtcTime answer false for seconds the C library
// cannot represent; LocalTimeToSeconds answers nullopt for a time it cannot convert.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace platform {

struct TWallTime {
  std::int64_t Seconds = 0;
  long Nanos = 0;
};

TWallTime RealTimeNow();

// Sets the wall clock of the whole process to Now until destroyed (then the previous one
// holds again). Set and destroyed on one thread, while no other thread reads the clock through
// a change of it; reads from any thread.
class TWallClockOverride {
 public:
  explicit TWallClockOverride(TWallTime Now);
  ~TWallClockOverride();
  TWallClockOverride(const TWallClockOverride&) = delete;
  TWallClockOverride& operator=(const TWallClockOverride&) = delete;
  // Moves the set time on (or back) by Seconds.
  void Advance(std::int64_t Seconds);

 private:
  TWallTime now_;
  TWallClockOverride* previous_;
};
std::int64_t MonotonicNs();
bool LocalTime(std::int64_t Seconds, struct tm* Out);
bool UtcTime(std::int64_t Seconds, struct tm* Out);
std::optional<std::int64_t> LocalTimeToSeconds(struct tm Local);

}  // namespace platform
