#include "base/time_format.h"

#include <cstdio>
#include <ctime>

namespace tessary::base {
namespace {

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The proleptic Gregorian date of `days` since 1970-01-01 (H. Hinnant's
// civil_from_days), exact over the whole range of 64-bit seconds.
void DateOfDays(int64_t days, Civil* c) {
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                   // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11]
  c->day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c->month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c->year = yoe + era * 400 + (c->month <= 2);
}

// The local time of `seconds`. The C library's conversion is used wherever
// it works, so that its view of the zone (leap seconds included) decides;
// past the years an int holds it fails, and the date is worked out here
// with the offset of the farthest time it still converts.
Civil LocalCivil(int64_t seconds) {
  std::tm tm{};
  std::time_t t = static_cast<std::time_t>(seconds);
  if (::localtime_r(&t, &tm)) {
    return {int64_t{tm.tm_year} + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
            tm.tm_sec};
  }
  constexpr int64_t kFar = int64_t{1} << 55;  // about a billion years either way
  std::time_t near = static_cast<std::time_t>(seconds < 0 ? -kFar : kFar);
  const int64_t offset = ::localtime_r(&near, &tm) ? tm.tm_gmtoff : 0;
  // Days and seconds apart, so that nothing here can overflow.
  int64_t days = seconds / 86400;
  int64_t secs = seconds % 86400;
  if (secs < 0) secs += 86400, --days;
  secs += offset;
  days += FloorDiv(secs, 86400);
  secs -= FloorDiv(secs, 86400) * 86400;
  Civil c{};
  DateOfDays(days, &c);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

}  // namespace

std::string FormatLocalTime(int64_t seconds, char date_separator) {
  const Civil c = LocalCivil(seconds);
  char buf[64];
  // As Go's "2006" writes a year: a minus sign, then at least four digits.
  const long long year = static_cast<long long>(c.year);
  const int n = std::snprintf(buf, sizeof buf, "%s%04lld%c%02d%c%02d %02d:%02d:%02d",
                              year < 0 ? "-" : "", year < 0 ? -year : year, date_separator,
                              c.month, date_separator, c.day, c.hour, c.minute, c.second);
  return std::string(buf, static_cast<size_t>(n));
}

const std::string& TimeFormatter::Format(int64_t seconds) {
  if (!valid_ || seconds != last_) {
    text_ = FormatLocalTime(seconds, '-');
    last_ = seconds;
    valid_ = true;
  }
  return text_;
}

}  // namespace tessary::base
