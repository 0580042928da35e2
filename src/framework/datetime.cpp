/*
 * Converts between TDateTime day numbers, Unix seconds and broken-down civil time. The civil
 * conversions are integer day counts over 400-year eras of 146097 days, so they also hold for
 * years before the epoch. Clock readings and local-time round trips go through the platform
 * calendar functions and fall back to plain Unix arithmetic, with no zone, when those fail.
 */
#include "framework/datetime.h"

#include <cmath>
#include <ctime>

#include "platform/clock.h"

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are taken to start in March, putting the leap day last; January and February count
  // toward the year before. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080,
  // and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  // Floor division, so negative years fall into the era before zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

TDateTime DateTimeFromTm(const struct tm& t, long nanos) {
  // Days from the civil date (proleptic Gregorian), then the epoch shift.
  const double days = static_cast<double>(DaysFromCivil(
      t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)));
  double secs = t.tm_hour * 3600.0 + t.tm_min * 60.0 + t.tm_sec + nanos / 1e9;
  // Example: 1970-01-01 12:00:00 gives days 0 and secs 43200, so 25569.5.
  return days + kUnixEpochDays + secs / 86400.0;
}

namespace {
TDateTime Clock(bool local) {
  const platform::TWallTime now = platform::RealTimeNow();
  struct tm t {};
  if (!(local ? platform::LocalTime(now.Seconds, &t) : platform::UtcTime(now.Seconds, &t)))
    return DateTimeFromUnix(static_cast<double>(now.Seconds));
  return DateTimeFromTm(t, now.Nanos);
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

// Days since 1970-01-01 -> civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Undoes the shift in DaysFromCivil, turning 1970-based days into a count within March-based
  // eras.
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year in the March-based count.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int64_t LocalDateTimeToUnix(TDateTime Value) {
  double days = std::floor(Value);
  int64_t day = static_cast<int64_t>(days) - static_cast<int64_t>(kUnixEpochDays);
  int64_t secondOfDay = std::llround((Value - days) * 86400.0);
  // Rounding can reach 86400 just before midnight, for example a fraction of 0.999999999; that
  // becomes second 0 of the next day.
  if (secondOfDay >= 86400) {
    ++day;
    secondOfDay -= 86400;
  }
  struct tm t {};
  CivilFromDays(day, t.tm_year, t.tm_mon, t.tm_mday);
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_hour = static_cast<int>(secondOfDay / 3600);
  t.tm_min = static_cast<int>(secondOfDay / 60 % 60);
  t.tm_sec = static_cast<int>(secondOfDay % 60);
  t.tm_isdst = -1;  // the rules of that date decide
  // Answers -1 when the platform cannot turn the local fields into seconds.
  return platform::LocalTimeToSeconds(t).value_or(-1);
}

TDateTime UnixToLocalDateTime(int64_t Seconds) {
  struct tm local {};
  if (!platform::LocalTime(Seconds, &local)) return DateTimeFromUnix(static_cast<double>(Seconds));
  // Whole seconds only; no nanoseconds are passed.
  return DateTimeFromTm(local);
}
