//===- framework/datetime.h - Dates as day numbers -*- C++ -*-===//
//
// TDateTime: days since 30 December 1899 with the time of day as the fraction, the form the
// stored formats and the install scripts use. Pure functions over the system clock; any thread.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <ctime>

using TDateTime = double;

inline constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01

TDateTime LocalNow();
TDateTime UtcNow();
// From broken-down civil time (fields as struct tm) and nanoseconds.
TDateTime DateTimeFromTm(const struct tm& t, long nanos = 0);
// Seconds since the Unix epoch <-> TDateTime, without time zones.
TDateTime DateTimeFromUnix(double seconds);
double DateTimeToUnix(TDateTime value);
// Days since 1970-01-01 -> the civil date (proleptic Gregorian): year, month 1..12, day 1..31;
// and back.
void CivilFromDays(int64_t Days, int& Year, int& Month, int& Day);
int64_t DaysFromCivil(int64_t Year, unsigned Month, unsigned Day);
// A local date-time <-> seconds since the Unix epoch, by the time-zone rules of that date.
int64_t LocalDateTimeToUnix(TDateTime Value);
TDateTime UnixToLocalDateTime(int64_t Seconds);
