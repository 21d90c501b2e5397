#include "base/time_format.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "base/civil_time.h"
#include "base/local_zone.h"

namespace tessary::base {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Where times farther from 1970 than this are moved to, 400 years at a
// time: about 1.1 million years after 1970 (or before), far past any zone's
// listed changes (or before them all), and yet near enough that glibc still
// works out the zone's summer time there. Farther out it may not: it counts
// the days from 1970 to a year in an int, which overflows past about year
// 5.88 million, and from there on it puts the year's changes of offset
// anywhere while it still converts without an error (up to the last year
// an int holds, past which it fails).
constexpr int64_t kNear = int64_t{1} << 45;

CivilTime CivilOf(const std::tm& tm, int64_t years_later) {
  return {int64_t{tm.tm_year} + 1900 + years_later, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min, tm.tm_sec};
}

// The zone in which times are converted, worked out for the value of TZ it
// was made for: null where the C library alone can convert in it. As the C
// library does, a new value of TZ makes a new zone; the one it replaces
// stays, reachable from the new one, since another thread may still be
// converting in it.
struct ProcessZone {
  std::unique_ptr<const LocalZone> zone;
  bool tz_set;
  std::string tz;
  const ProcessZone* replaced;

  bool MadeFor(const char* value) const { return value ? tz_set && tz == value : !tz_set; }
};

std::atomic<const ProcessZone*> process_zone{nullptr};
std::mutex process_zone_mu;

const LocalZone* CurrentZone() {
  const char* tz = std::getenv("TZ");
  const ProcessZone* z = process_zone.load(std::memory_order_acquire);
  if (z && z->MadeFor(tz)) return z->zone.get();
  const std::lock_guard<std::mutex> lock(process_zone_mu);
  z = process_zone.load(std::memory_order_relaxed);
  if (!z || !z->MadeFor(tz)) {
    z = new ProcessZone{LocalZone::FromEnvironment(), tz != nullptr, tz ? tz : "", z};
    process_zone.store(z, std::memory_order_release);
  }
  return z->zone.get();
}

// The local time of `seconds`. In the years 1 to 9999 the zone converts it
// as the C library would, without the C library's lock. Elsewhere, and in a
// zone that only the C library can apply, its conversion is used, so that
// its view of the zone (leap seconds included) decides. A time farther out
// than kNear is moved by whole 400 years to just past kNear (or -kNear),
// where the C library converts it right, and the year moved back.
CivilTime LocalCivil(int64_t seconds) {
  if (const LocalZone* zone = CurrentZone()) {
    CivilTime c;
    if (zone->Convert(seconds, &c)) return c;
  }
  int64_t periods = 0;
  if (seconds >= kNear || seconds < -kNear) {
    const int64_t target = seconds < 0 ? -kNear : kNear;
    // Moved by whole 400-year spans, after which the calendar repeats, and
    // so does a zone's summer time past its last listed change, which
    // follows the zone's rule for every year from then on. The time moved
    // lands in the 400 years from `target` on; `seconds`
    // lies farther out than `target`, so none of this overflows.
    periods = FloorDiv(seconds - target, kFourCenturySeconds);
  }
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(seconds - periods * kFourCenturySeconds);
  // A zone the C library cannot apply: UTC.
  if (!::localtime_r(&t, &tm)) ::gmtime_r(&t, &tm);
  return CivilOf(tm, periods * 400);
}

}  // namespace

std::string FormatLocalTime(int64_t seconds, char date_separator) {
  const CivilTime c = LocalCivil(seconds);
  // Written digit by digit: snprintf would take several times as long as
  // working out the local time.
  char buf[40];
  char* p = buf;
  // As Go's "2006" writes a year: a minus sign, then at least four digits.
  // A year is at most 12 digits long.
  if (c.year < 0) *p++ = '-';
  uint64_t year = static_cast<uint64_t>(c.year < 0 ? -c.year : c.year);
  char digits[20];
  int n = 0;
  for (; year != 0 || n < 4; year /= 10) digits[n++] = static_cast<char>('0' + year % 10);
  while (n > 0) *p++ = digits[--n];
  const auto two = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  *p++ = date_separator;
  two(c.month);
  *p++ = date_separator;
  two(c.day);
  *p++ = ' ';
  two(c.hour);
  *p++ = ':';
  two(c.minute);
  *p++ = ':';
  two(c.second);
  return std::string(buf, static_cast<size_t>(p - buf));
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
