#include "framework/datetime.h"

#include <time.h>

TDateTime DateTimeFromTm(const struct tm& t, long nanos) {
  // Days from the civil date (proleptic Gregorian), then the epoch shift.
  int y = t.tm_year + 1900, m = t.tm_mon + 1, d = t.tm_mday;
  y -= m <= 2;
  int era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  double days = era * 146097.0 + doe - 719468.0;
  double secs = t.tm_hour * 3600.0 + t.tm_min * 60.0 + t.tm_sec + nanos / 1e9;
  return days + kUnixEpochDays + secs / 86400.0;
}

namespace {
TDateTime Clock(bool local) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  if (local)
    localtime_r(&ts.tv_sec, &t);
  else
    gmtime_r(&ts.tv_sec, &t);
  return DateTimeFromTm(t, ts.tv_nsec);
}
}  // namespace

TDateTime LocalNow() {
  return Clock(true);
}
TDateTime UtcNow() {
  return Clock(false);
}
TDateTime DateTimeFromUnix(double seconds) {
  return kUnixEpochDays + seconds / 86400.0;
}
double DateTimeToUnix(TDateTime value) {
  return (value - kUnixEpochDays) * 86400.0;
}
