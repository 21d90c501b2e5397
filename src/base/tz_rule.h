// A POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"), read and applied the way
// glibc's tzset does, odd corners included: that is what localtime_r
// shows. Its two halves are standard time and summer time, each with its
// offset east of UTC and the day and time of day (in the local time before
// the change) at which summer time starts (the first half) or ends (the
// second).
#pragma once

#include <cstdint>

namespace tessary::base {

struct TzRuleHalf {
  enum Kind {
    kDayOfYear,  // "n": 0 to 365, February 29 counted
    kJulian,     // "Jn": 1 to 365, February 29 never named
    kMonthWeek,  // "Mm.w.d": weekday d of week w (5: the last) of month m
  };
  Kind kind = kDayOfYear;
  unsigned short m = 0, n = 0, d = 0;
  int seconds = 0;  // the time of day of the change
  int offset = 0;
};

struct TzRule {
  TzRuleHalf half[2];
  bool summer = false;  // without summer time, half[0]'s offset holds throughout
};

/// Reads `tz` as glibc's __tzset_parse_tz does. A rule whose standard time
/// does not parse is UTC. False where glibc's reading leaves a state this
/// does not reproduce: summer time without dates (glibc then takes them from
/// the file posixrules), a summer time name or a date that does not parse.
/// Text after a complete rule is ignored, as glibc ignores it.
bool ParseRule(const char* tz, TzRule* rule);

/// The instant of a half's change in `year`, worked out as glibc's
/// compute_change does. For 1970 and the years before, it counts the days of
/// the year from 1970-01-01 itself, so that the changes fall in 1970.
int64_t ChangeIn(const TzRuleHalf& half, int year);

/// The offset east of UTC that `rule` gives at `t`. As in glibc, the changes
/// compared with are those of t's year in UTC.
int64_t OffsetUnder(const TzRule& rule, int64_t t);

}  // namespace tessary::base
