#include "base/civil_time.h"

namespace tessary::base {

int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years counted from March, so that February 29 ends a year; eras of 400
  // years from 0000-03-01.
  const int64_t y = year - (month <= 2);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t YearStart(int64_t year) { return DaysFromCivil(year, 1, 1) * kDaySeconds; }

int64_t YearOf(int64_t seconds) { return CivilOfSeconds(seconds).year; }

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

CivilTime CivilOfSeconds(int64_t seconds) {
  int64_t days = seconds / kDaySeconds;
  int64_t rem = seconds % kDaySeconds;
  if (rem < 0) rem += kDaySeconds, --days;
  // Eras of 400 years from 0000-03-01, years counted from March so that
  // February 29 ends one.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2),
          month,
          static_cast<int>(doy - (153 * mp + 2) / 5 + 1),
          static_cast<int>(rem / 3600),
          static_cast<int>(rem / 60 % 60),
          static_cast<int>(rem % 60)};
}

}  // namespace tessary::base
