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

// 400 Gregorian years, 146097 days: the calendar repeats after them, and so
// does a zone's summer time past its last listed change, which follows the
// zone's rule for every year from then on.
constexpr int64_t kFourCenturies = int64_t{146097} * 86400;

// Where times the C library cannot convert are moved to, 400 years at a
// time: about 1.1 million years after 1970 (or before), far past any zone's
// listed changes (or before them all), and yet near enough that glibc still
// works out the zone's summer time there (it counts the days to a year in an
// int, which overflows past about year 5.8 million).
constexpr int64_t kNear = int64_t{1} << 45;

Civil CivilOf(const std::tm& tm, int64_t years_later) {
  return {int64_t{tm.tm_year} + 1900 + years_later, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min, tm.tm_sec};
}

// The local time of `seconds`. The C library's conversion is used wherever
// it works, so that its view of the zone (leap seconds included) decides.
// Past the years an int holds it fails; such a time is moved by whole 400
// years to where it converts, and the year moved back.
Civil LocalCivil(int64_t seconds) {
  std::tm tm{};
  std::time_t t = static_cast<std::time_t>(seconds);
  if (::localtime_r(&t, &tm)) return CivilOf(tm, 0);
  const int64_t target = seconds < 0 ? -kNear : kNear;
  // The time moved lands in the 400 years from `target` on; `seconds` lies
  // farther out than `target`, so none of this overflows.
  const int64_t periods = FloorDiv(seconds - target, kFourCenturies);
  t = static_cast<std::time_t>(seconds - periods * kFourCenturies);
  // A zone the C library cannot apply even there: UTC.
  if (!::localtime_r(&t, &tm)) ::gmtime_r(&t, &tm);
  return CivilOf(tm, periods * 400);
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
