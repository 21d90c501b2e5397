#include "base/tz_rule.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "base/civil_time.h"

namespace tessary::base {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A zone's name: three or more letters, or "<...>" around three or more
// letters, digits and signs.
bool ParseName(const char** tz) {
  const char* p = *tz;
  while (IsLetter(*p)) ++p;
  if (p - *tz < 3) {
    p = *tz;
    if (*p++ != '<') return false;
    const char* start = p;
    while (IsLetter(*p) || IsDigit(*p) || *p == '+' || *p == '-') ++p;
    const ptrdiff_t len = p - start;
    if (*p++ != '>' || len < 3) return false;
  }
  *tz = p;
  return true;
}

// An offset west of UTC, "[+-]hh[:mm[:ss]]", each part clamped as glibc
// does. Standard time must have one; summer time without one is an hour
// ahead of standard time.
bool ParseOffset(const char** tz, int which, TzRule* rule) {
  const char* p = *tz;
  if (which == 0 && *p != '+' && *p != '-' && !IsDigit(*p)) return false;
  int sign = -1;
  if (*p == '-' || *p == '+') sign = *p++ == '-' ? 1 : -1;
  *tz = p;
  unsigned short hh = 0, mm = 0, ss = 0;
  int consumed = 0;
  // sscanf as glibc has it, so that what it takes (blanks, a second sign)
  // is the same.
  if (std::sscanf(p, "%hu%n:%hu%n:%hu%n", &hh, &consumed, &mm, &consumed, &ss, &consumed) > 0) {
    const int value =
        std::min<int>(ss, 59) + std::min<int>(mm, 59) * 60 + std::min<int>(hh, 24) * 3600;
    rule->half[which].offset = sign * value;
  } else if (which == 0) {
    return false;
  } else {
    rule->half[1].offset = rule->half[0].offset + 3600;
  }
  *tz = p + consumed;
  return true;
}

// The date and time of one change: "Jn", "n" or "Mm.w.d", then "/time"
// (negative, or past 24 hours, as glibc allows). An empty one is the US
// rule, M3.2.0 to start and M11.1.0 to end.
bool ParseChange(const char** tz, bool start, TzRuleHalf* half) {
  const char* p = *tz;
  p += *p == ',';
  if (*p == 'J' || IsDigit(*p)) {
    half->kind = *p == 'J' ? TzRuleHalf::kJulian : TzRuleHalf::kDayOfYear;
    if (half->kind == TzRuleHalf::kJulian && !IsDigit(*++p)) return false;
    char* end;
    const unsigned long day = std::strtoul(p, &end, 10);
    if (end == p || day > 365) return false;
    if (half->kind == TzRuleHalf::kJulian && day == 0) return false;
    half->d = static_cast<unsigned short>(day);
    p = end;
  } else if (*p == 'M') {
    half->kind = TzRuleHalf::kMonthWeek;
    int consumed = 0;
    if (std::sscanf(p, "M%hu.%hu.%hu%n", &half->m, &half->n, &half->d, &consumed) != 3 ||
        half->m < 1 || half->m > 12 || half->n < 1 || half->n > 5 || half->d > 6) {
      return false;
    }
    p += consumed;
  } else if (*p == '\0') {
    half->kind = TzRuleHalf::kMonthWeek;
    half->m = start ? 3 : 11;
    half->n = start ? 2 : 1;
    half->d = 0;
  } else {
    return false;
  }
  if (*p != '\0' && *p != '/' && *p != ',') return false;
  half->seconds = 2 * 3600;
  if (*p == '/') {
    ++p;
    if (*p == '\0') return false;
    const bool negative = *p == '-';
    p += negative;
    unsigned short hh = 2, mm = 0, ss = 0;
    int consumed = 0;
    // What does not read as a time leaves 2:00 and the text where it was.
    const int got =
        std::sscanf(p, "%hu%n:%hu%n:%hu%n", &hh, &consumed, &mm, &consumed, &ss, &consumed);
    static_cast<void>(got);
    p += consumed;
    half->seconds = (negative ? -1 : 1) * (hh * 3600 + mm * 60 + ss);
  }
  *tz = p;
  return true;
}

// Days before each month, in a common and in a leap year.
constexpr unsigned short kDaysBefore[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

}  // namespace

bool ParseRule(const char* tz, TzRule* rule) {
  *rule = TzRule{};
  if (!ParseName(&tz) || !ParseOffset(&tz, 0, rule)) {
    *rule = TzRule{};
    return true;
  }
  if (*tz == '\0') return true;
  if (!ParseName(&tz)) return false;
  ParseOffset(&tz, 1, rule);
  if (*tz == '\0' || (tz[0] == ',' && tz[1] == '\0')) return false;
  if (!ParseChange(&tz, true, &rule->half[0]) || !ParseChange(&tz, false, &rule->half[1])) {
    return false;
  }
  rule->summer = true;
  return true;
}

int64_t ChangeIn(const TzRuleHalf& half, int year) {
  int64_t t = 0;
  if (year > 1970) {
    t = (int64_t{year - 1970} * 365 + ((year - 1) / 4 - 1970 / 4) -
         ((year - 1) / 100 - 1970 / 100) + ((year - 1) / 400 - 1970 / 400)) *
        kDaySeconds;
  }
  const int leap = IsLeapYear(year);
  switch (half.kind) {
    case TzRuleHalf::kJulian:
      t += (half.d - 1) * kDaySeconds;
      if (half.d >= 60 && leap) t += kDaySeconds;
      break;
    case TzRuleHalf::kDayOfYear:
      t += half.d * kDaySeconds;
      break;
    case TzRuleHalf::kMonthWeek: {
      const unsigned short* month = &kDaysBefore[leap][half.m];
      t += month[-1] * kDaySeconds;
      // Zeller's congruence for the weekday of the month's first day, in
      // C's truncating arithmetic as glibc has it.
      const int m1 = (half.m + 9) % 12 + 1;
      const int yy0 = half.m <= 2 ? year - 1 : year;
      const int yy1 = yy0 / 100;
      const int yy2 = yy0 % 100;
      int dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
      if (dow < 0) dow += 7;
      int d = half.d - dow;
      if (d < 0) d += 7;
      for (unsigned i = 1; i < half.n; ++i) {
        if (d + 7 >= month[0] - month[-1]) break;
        d += 7;
      }
      t += d * kDaySeconds;
      break;
    }
  }
  return t - half.offset + half.seconds;
}

int64_t OffsetUnder(const TzRule& rule, int64_t t) {
  if (!rule.summer) return rule.half[0].offset;
  const int year = static_cast<int>(YearOf(t));
  const int64_t start = ChangeIn(rule.half[0], year);
  const int64_t end = ChangeIn(rule.half[1], year);
  // Summer time that ends in the year it started (north), or runs over the
  // end of the year (south).
  const bool summer = start > end ? (t < end || t >= start) : (t >= start && t < end);
  return rule.half[summer].offset;
}

}  // namespace tessary::base
