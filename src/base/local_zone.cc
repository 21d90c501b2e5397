#include "base/local_zone.h"

#include <sys/auxv.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "base/read_file.h"

namespace tessary::base {
namespace {

constexpr int64_t kDay = 86400;
// 400 Gregorian years, 146097 days, after which the calendar repeats.
constexpr int64_t kFourCenturies = int64_t{146097} * kDay;

// Where glibc, as Debian builds it, finds the zone when TZ is unset
// (TZDEFAULT) and the zone files that TZ names (TZDIR).
constexpr char kDefaultZone[] = "/etc/localtime";
constexpr char kZoneDir[] = "/usr/share/zoneinfo";

// A zone file larger than this is no zone file tzdata could make; it is
// left to the C library.
constexpr size_t kMaxZoneFile = size_t{1} << 24;

// Days from 1970-01-01 to the given date.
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

int64_t YearStart(int64_t year) { return DaysFromCivil(year, 1, 1) * kDay; }

int64_t YearOf(int64_t seconds) { return LocalZone::CivilOfSeconds(seconds).year; }

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"), read and applied the way
// glibc's tzset does, odd corners included: that is what localtime_r
// shows. Its two halves are standard time and summer time, each with its
// offset east of UTC and the day and time of day (in the local time before
// the change) at which summer time starts (the first half) or ends (the
// second).
struct RuleHalf {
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

struct Rule {
  RuleHalf half[2];
  bool summer = false;  // without summer time, half[0]'s offset holds throughout
};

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
bool ParseOffset(const char** tz, int which, Rule* rule) {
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
bool ParseChange(const char** tz, bool start, RuleHalf* half) {
  const char* p = *tz;
  p += *p == ',';
  if (*p == 'J' || IsDigit(*p)) {
    half->kind = *p == 'J' ? RuleHalf::kJulian : RuleHalf::kDayOfYear;
    if (half->kind == RuleHalf::kJulian && !IsDigit(*++p)) return false;
    char* end;
    const unsigned long day = std::strtoul(p, &end, 10);
    if (end == p || day > 365) return false;
    if (half->kind == RuleHalf::kJulian && day == 0) return false;
    half->d = static_cast<unsigned short>(day);
    p = end;
  } else if (*p == 'M') {
    half->kind = RuleHalf::kMonthWeek;
    int consumed = 0;
    if (std::sscanf(p, "M%hu.%hu.%hu%n", &half->m, &half->n, &half->d, &consumed) != 3 ||
        half->m < 1 || half->m > 12 || half->n < 1 || half->n > 5 || half->d > 6) {
      return false;
    }
    p += consumed;
  } else if (*p == '\0') {
    half->kind = RuleHalf::kMonthWeek;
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

// Reads `tz` as glibc's __tzset_parse_tz does. A rule whose standard time
// does not parse is UTC. False where glibc's reading leaves a state this
// does not reproduce: summer time without dates (glibc then takes them from
// the file posixrules), a summer time name or a date that does not parse.
// Text after a complete rule is ignored, as glibc ignores it.
bool ParseRule(const char* tz, Rule* rule) {
  *rule = Rule{};
  if (!ParseName(&tz) || !ParseOffset(&tz, 0, rule)) {
    *rule = Rule{};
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

// Days before each month, in a common and in a leap year.
constexpr unsigned short kDaysBefore[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// The instant of a half's change in `year`, worked out as glibc's
// compute_change does. For 1970 and the years before, it counts the days of
// the year from 1970-01-01 itself, so that the changes fall in 1970.
int64_t ChangeIn(const RuleHalf& half, int year) {
  int64_t t = 0;
  if (year > 1970) {
    t = (int64_t{year - 1970} * 365 + ((year - 1) / 4 - 1970 / 4) -
         ((year - 1) / 100 - 1970 / 100) + ((year - 1) / 400 - 1970 / 400)) *
        kDay;
  }
  const int leap = IsLeapYear(year);
  switch (half.kind) {
    case RuleHalf::kJulian:
      t += (half.d - 1) * kDay;
      if (half.d >= 60 && leap) t += kDay;
      break;
    case RuleHalf::kDayOfYear:
      t += half.d * kDay;
      break;
    case RuleHalf::kMonthWeek: {
      const unsigned short* month = &kDaysBefore[leap][half.m];
      t += month[-1] * kDay;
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
      t += d * kDay;
      break;
    }
  }
  return t - half.offset + half.seconds;
}

// The offset east of UTC that `rule` gives at `t`. As in glibc, the changes
// compared with are those of t's year in UTC.
int64_t OffsetUnder(const Rule& rule, int64_t t) {
  if (!rule.summer) return rule.half[0].offset;
  const int year = static_cast<int>(YearOf(t));
  const int64_t start = ChangeIn(rule.half[0], year);
  const int64_t end = ChangeIn(rule.half[1], year);
  // Summer time that ends in the year it started (north), or runs over the
  // end of the year (south).
  const bool summer = start > end ? (t < end || t >= start) : (t >= start && t < end);
  return rule.half[summer].offset;
}

// A TZif zone file (RFC 8536) as glibc's __tzfile_read keeps it.
struct LeapSecond {
  int64_t at;          // the first instant with this correction
  int64_t correction;  // leap seconds inserted so far
};

struct ZoneFile {
  std::vector<int64_t> transitions;
  std::vector<unsigned char> type_of;  // the local time type from each transition
  std::vector<int64_t> offsets;        // of each type, east of UTC
  std::vector<bool> summer;            // of each type
  std::vector<LeapSecond> leaps;
  bool has_footer = false;
  Rule footer;  // past the last transition
};

enum class FileRead {
  kZone,
  kNoZoneFile,   // missing, unreadable or without the magic: glibc reads TZ as a rule
  kUnsupported,  // a zone file that glibc rejects or might read otherwise
};

int64_t Be32(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
                              uint32_t{p[3]});
}

int64_t Be64(const unsigned char* p) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(Be32(p))) << 32 |
                              static_cast<uint32_t>(Be32(p + 4)));
}

// The counts of a TZif header, in the order the header has them.
struct Counts {
  uint64_t isut, isstd, leap, time, type, chars;
};

bool ReadHeader(const unsigned char* h, Counts* c) {
  if (std::memcmp(h, "TZif", 4) != 0) return false;
  int64_t v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = Be32(h + 20 + 4 * i);
    if (v[i] < 0) return false;
  }
  *c = {static_cast<uint64_t>(v[0]), static_cast<uint64_t>(v[1]), static_cast<uint64_t>(v[2]),
        static_cast<uint64_t>(v[3]), static_cast<uint64_t>(v[4]), static_cast<uint64_t>(v[5])};
  return c->isstd <= c->type && c->isut <= c->type;
}

FileRead ReadZoneFile(const std::string& path, ZoneFile* zone) {
  std::string bytes;
  constexpr size_t kHeader = 44;
  const ReadEnd read = ReadFile(path, kMaxZoneFile, &bytes);
  if (read == ReadEnd::kFailed || bytes.size() < kHeader || bytes.compare(0, 4, "TZif") != 0) {
    return FileRead::kNoZoneFile;
  }
  if (read == ReadEnd::kTooBig) return FileRead::kUnsupported;
  const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  Counts c;
  if (!ReadHeader(data, &c)) return FileRead::kUnsupported;
  size_t pos = kHeader;
  uint64_t width = 4;
  // A file of version 2 or later repeats the data with 64-bit times after
  // the first, and glibc reads those.
  if (data[4] != 0) {
    const uint64_t skip = c.time * 5 + c.type * 6 + c.chars + c.leap * 8 + c.isstd + c.isut;
    if (skip > size - pos || size - pos - skip < kHeader) return FileRead::kUnsupported;
    pos += skip;
    if (!ReadHeader(data + pos, &c)) return FileRead::kUnsupported;
    pos += kHeader;
    width = 8;
  }
  const uint64_t need =
      c.time * (width + 1) + c.type * 6 + c.chars + c.leap * (width + 4) + c.isstd + c.isut;
  if (need > size - pos || c.type == 0) return FileRead::kUnsupported;
  const unsigned char* p = data + pos;
  const auto time_at = [width](const unsigned char* q) { return width == 8 ? Be64(q) : Be32(q); };
  for (uint64_t i = 0; i < c.time; ++i, p += width) zone->transitions.push_back(time_at(p));
  for (uint64_t i = 0; i < c.time; ++i, ++p) {
    if (*p >= c.type) return FileRead::kUnsupported;
    zone->type_of.push_back(*p);
  }
  for (uint64_t i = 0; i < c.type; ++i, p += 6) {
    if (p[4] > 1 || p[5] > c.chars) return FileRead::kUnsupported;
    zone->offsets.push_back(Be32(p));
    zone->summer.push_back(p[4] == 1);
  }
  p += c.chars;
  for (uint64_t i = 0; i < c.leap; ++i, p += width + 4) {
    zone->leaps.push_back({time_at(p), Be32(p + width)});
  }
  p += c.isstd + c.isut;
  if (width == 8) {
    // The footer: a newline, the TZ rule for the times past the last
    // transition, and one more byte (a newline) that glibc drops unread.
    const size_t rest = static_cast<size_t>(data + size - p);
    if (rest < 2) return FileRead::kUnsupported;
    if (*p == '\n') {
      std::string rule(reinterpret_cast<const char*>(p + 1), rest - 2);
      rule.resize(std::strlen(rule.c_str()));
      if (!rule.empty()) {
        if (!ParseRule(rule.c_str(), &zone->footer)) return FileRead::kUnsupported;
        zone->has_footer = true;
      }
    }
  }
  // glibc searches the transitions as sorted, and adds one to a leap
  // second's time: times that would make either go wrong are left to it.
  constexpr int64_t kFar = int64_t{1} << 62;
  for (size_t i = 0; i < zone->transitions.size(); ++i) {
    const int64_t t = zone->transitions[i];
    if (t < -kFar || t > kFar || (i > 0 && t < zone->transitions[i - 1])) {
      return FileRead::kUnsupported;
    }
  }
  for (const LeapSecond& leap : zone->leaps) {
    if (leap.at < -kFar || leap.at > kFar) return FileRead::kUnsupported;
  }
  // At a first leap second that takes a second out, glibc compares it with
  // the one before it, which is not there.
  if (!zone->leaps.empty() && zone->leaps[0].correction <= 0) return FileRead::kUnsupported;
  return FileRead::kZone;
}

}  // namespace

// The local time as glibc works it out for one instant, and the steps of
// it listed for a LocalZone.
class LocalZone::Builder {
 public:
  explicit Builder(const Rule& rule) : rule_(rule) {}
  explicit Builder(ZoneFile file) : from_file_(true), file_(std::move(file)) {
    // Before the first transition, the first type without summer time (the
    // first type, if all have it).
    while (first_type_ < file_.summer.size() && file_.summer[first_type_]) ++first_type_;
    if (first_type_ == file_.summer.size()) first_type_ = 0;
  }

  std::unique_ptr<const LocalZone> Build() const;

 private:
  // As glibc's __tzfile_compute (or __tz_compute for a rule) finds it.
  int64_t OffsetAt(int64_t t) const {
    if (!from_file_) return OffsetUnder(rule_, t);
    const std::vector<int64_t>& tr = file_.transitions;
    if (tr.empty() || t < tr.front()) return file_.offsets[first_type_];
    // From the last transition on, including at it, the footer's rule.
    if (t >= tr.back()) {
      return file_.has_footer ? OffsetUnder(file_.footer, t) : file_.offsets[file_.type_of.back()];
    }
    const size_t next = static_cast<size_t>(std::upper_bound(tr.begin(), tr.end(), t) - tr.begin());
    return file_.offsets[file_.type_of[next - 1]];
  }

  Shift At(int64_t t) const {
    Shift s{OffsetAt(t), 0};
    // The last leap second at or before t, found from the end as glibc
    // does; exactly at an insertion, the seconds inserted together show as
    // second 60 (and on).
    const std::vector<LeapSecond>& leaps = file_.leaps;
    size_t i = leaps.size();
    do {
      if (i-- == 0) return s;
    } while (t < leaps[i].at);
    s.offset -= leaps[i].correction;
    if (t == leaps[i].at && ((i == 0 && leaps[i].correction > 0) ||
                             (i > 0 && leaps[i].correction > leaps[i - 1].correction))) {
      s.leap_second = 1;
      while (i > 0 && leaps[i].at == leaps[i - 1].at + 1 &&
             leaps[i].correction == leaps[i - 1].correction + 1) {
        ++s.leap_second;
        --i;
      }
    }
    return s;
  }

  // The rule in force from its first instant on, if it has changes.
  const Rule* RuleWithChanges() const {
    const Rule* rule = &rule_;
    if (from_file_) rule = file_.has_footer && !file_.transitions.empty() ? &file_.footer : nullptr;
    return rule && rule->summer ? rule : nullptr;
  }

  bool from_file_ = false;
  Rule rule_;
  ZoneFile file_;
  size_t first_type_ = 0;
};

std::unique_ptr<const LocalZone> LocalZone::Builder::Build() const {
  std::unique_ptr<LocalZone> zone(new LocalZone);
  // Past the zone's last transition and leap second, and past 1970 (before
  // which glibc reckons a rule's changes from 1970 itself), the local time
  // repeats every 400 years: the calendar does, and so do a rule's changes.
  // Those 400 years are listed, and later times looked up in them.
  int64_t last = kFirst;
  if (from_file_) {
    if (!file_.transitions.empty()) last = std::max(last, file_.transitions.back());
    for (const LeapSecond& leap : file_.leaps) last = std::max(last, leap.at + 1);
  }
  if (last < kEnd) {
    const int64_t from = YearStart(std::max<int64_t>(1971, YearOf(last) + 1));
    if (from + kFourCenturies < kEnd) {
      zone->repeat_from_ = from;
      zone->listed_end_ = from + kFourCenturies;
    }
  }
  const int64_t end = zone->listed_end_;
  // Every instant where the local time can change its offset: the
  // transitions, the leap seconds and the second after each, and in each
  // year that the rule governs, the year's start (glibc takes the changes
  // of t's year) and its two changes.
  std::vector<int64_t> at = {kFirst};
  const auto add = [&](int64_t t) {
    if (t > kFirst && t < end) at.push_back(t);
  };
  for (const int64_t t : file_.transitions) add(t);
  for (const LeapSecond& leap : file_.leaps) add(leap.at), add(leap.at + 1);
  if (const Rule* rule = RuleWithChanges()) {
    const int64_t from = from_file_ ? std::max(kFirst, file_.transitions.back()) : kFirst;
    for (int64_t year = YearOf(from); YearStart(year) < end; ++year) {
      const int64_t start = YearStart(year), next = YearStart(year + 1);
      add(start);
      for (const RuleHalf& half : rule->half) {
        const int64_t t = ChangeIn(half, static_cast<int>(year));
        if (t >= start && t < next) add(t);
      }
    }
  }
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  for (const int64_t t : at) {
    const Shift s = At(t);
    if (zone->shifts_.empty() || !(s == zone->shifts_.back())) {
      zone->starts_.push_back(t);
      zone->shifts_.push_back(s);
    }
  }
  return zone;
}

std::unique_ptr<const LocalZone> LocalZone::Load(const char* tz, const char* tzdir) {
  // glibc reads only some zone files for a set-user-ID program.
  if (::getauxval(AT_SECURE) != 0) return nullptr;
  const char* name = tz;
  if (name && *name == '\0') name = "Universal";
  if (name && *name == ':') ++name;
  if (!name) name = kDefaultZone;
  FileRead read = FileRead::kNoZoneFile;
  ZoneFile file;
  if (*name != '\0') {
    std::string path = name;
    if (*name != '/') path = std::string(tzdir && *tzdir ? tzdir : kZoneDir) + "/" + name;
    read = ReadZoneFile(path, &file);
  }
  if (read == FileRead::kUnsupported) return nullptr;
  if (read == FileRead::kZone) return Builder(std::move(file)).Build();
  Rule rule;  // UTC
  if (*name != '\0' && std::strcmp(name, kDefaultZone) != 0 && !ParseRule(name, &rule)) {
    return nullptr;
  }
  return Builder(rule).Build();
}

std::unique_ptr<const LocalZone> LocalZone::FromEnvironment() {
  ::tzset();
  std::unique_ptr<const LocalZone> zone = Load(std::getenv("TZ"), std::getenv("TZDIR"));
  if (!zone) return nullptr;
  // Where the reading of the zone differs from this C library's, it shows
  // at the changes first.
  const auto agrees = [&zone](int64_t t) {
    if (t < kFirst || t >= kEnd) return true;
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    CivilTime c;
    return ::localtime_r(&tt, &tm) && zone->Convert(t, &c) &&
           c.year == tm.tm_year + int64_t{1900} && c.month == tm.tm_mon + 1 &&
           c.day == tm.tm_mday && c.hour == tm.tm_hour && c.minute == tm.tm_min &&
           c.second == tm.tm_sec;
  };
  for (const int64_t t : zone->starts_) {
    if (!agrees(t - 1) || !agrees(t)) return nullptr;
  }
  if (!agrees(kEnd - 1)) return nullptr;
  return zone;
}

bool LocalZone::Convert(int64_t seconds, CivilTime* out) const {
  if (seconds < kFirst || seconds >= kEnd) return false;
  int64_t t = seconds;
  if (t >= listed_end_) t -= (t - repeat_from_) / kFourCenturies * kFourCenturies;
  // The last step that starts at or before t.
  const auto next = std::upper_bound(starts_.begin(), starts_.end(), t);
  const Shift& s = shifts_[static_cast<size_t>(next - starts_.begin()) - 1];
  *out = CivilOfSeconds(seconds + s.offset);
  out->second += s.leap_second;
  return true;
}

CivilTime LocalZone::CivilOfSeconds(int64_t seconds) {
  int64_t days = seconds / kDay;
  int64_t rem = seconds % kDay;
  if (rem < 0) rem += kDay, --days;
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
