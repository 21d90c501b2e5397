#include "base/local_zone.h"

#include <sys/auxv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "base/civil_time.h"
#include "base/tz_rule.h"
#include "base/zone_file.h"

namespace tessary::base {
namespace {

// Where glibc, as Debian builds it, finds the zone when TZ is unset
// (TZDEFAULT) and the zone files that TZ names (TZDIR).
constexpr char kDefaultZone[] = "/etc/localtime";
constexpr char kZoneDir[] = "/usr/share/zoneinfo";

}  // namespace

// The local time as glibc works it out for one instant, and the steps of
// it listed for a LocalZone.
class LocalZone::Builder {
 public:
  explicit Builder(const TzRule& rule) : rule_(rule) {}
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
    const std::vector<ZoneLeapSecond>& leaps = file_.leaps;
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
  const TzRule* RuleWithChanges() const {
    const TzRule* rule = &rule_;
    if (from_file_) rule = file_.has_footer && !file_.transitions.empty() ? &file_.footer : nullptr;
    return rule && rule->summer ? rule : nullptr;
  }

  bool from_file_ = false;
  TzRule rule_;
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
    for (const ZoneLeapSecond& leap : file_.leaps) last = std::max(last, leap.at + 1);
  }
  if (last < kEnd) {
    const int64_t from = YearStart(std::max<int64_t>(1971, YearOf(last) + 1));
    if (from + kFourCenturySeconds < kEnd) {
      zone->repeat_from_ = from;
      zone->listed_end_ = from + kFourCenturySeconds;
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
  for (const ZoneLeapSecond& leap : file_.leaps) add(leap.at), add(leap.at + 1);
  if (const TzRule* rule = RuleWithChanges()) {
    const int64_t from = from_file_ ? std::max(kFirst, file_.transitions.back()) : kFirst;
    for (int64_t year = YearOf(from); YearStart(year) < end; ++year) {
      const int64_t start = YearStart(year), next = YearStart(year + 1);
      add(start);
      for (const TzRuleHalf& half : rule->half) {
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
  ZoneFileRead read = ZoneFileRead::kNoZoneFile;
  ZoneFile file;
  if (*name != '\0') {
    std::string path = name;
    if (*name != '/') path = std::string(tzdir && *tzdir ? tzdir : kZoneDir) + "/" + name;
    read = ReadZoneFile(path, &file);
  }
  if (read == ZoneFileRead::kUnsupported) return nullptr;
  if (read == ZoneFileRead::kZone) return Builder(std::move(file)).Build();
  TzRule rule;  // UTC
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
  if (t >= listed_end_) t -= (t - repeat_from_) / kFourCenturySeconds * kFourCenturySeconds;
  // The last step that starts at or before t.
  const auto next = std::upper_bound(starts_.begin(), starts_.end(), t);
  const Shift& s = shifts_[static_cast<size_t>(next - starts_.begin()) - 1];
  *out = CivilOfSeconds(seconds + s.offset);
  out->second += s.leap_second;
  return true;
}

}  // namespace tessary::base
