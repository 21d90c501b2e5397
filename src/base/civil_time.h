// The proleptic Gregorian calendar, in seconds from 1970-01-01 00:00:00
// without leap seconds.
#pragma once

#include <cstdint>

namespace tessary::base {

inline constexpr int64_t kDaySeconds = 86400;
/// 400 Gregorian years, 146097 days, after which the calendar repeats.
inline constexpr int64_t kFourCenturySeconds = int64_t{146097} * kDaySeconds;

/// A date and time of day on the proleptic Gregorian calendar.
struct CivilTime {
  int64_t year;
  int month;   // 1 to 12
  int day;     // 1 to 31
  int hour;    // 0 to 23
  int minute;  // 0 to 59
  int second;  // 0 to 59, or 60 (and more) in a leap second
};

/// Days from 1970-01-01 to the given date.
int64_t DaysFromCivil(int64_t year, int month, int day);

/// The first second of `year`.
int64_t YearStart(int64_t year);

/// The year that the second `seconds` falls in.
int64_t YearOf(int64_t seconds);

bool IsLeapYear(int year);

/// The date and time `seconds` after 1970-01-01 00:00:00.
CivilTime CivilOfSeconds(int64_t seconds);

}  // namespace tessary::base
