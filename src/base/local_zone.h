// The local time zone as glibc applies it, worked out once from the zone's
// file or rule and read afterwards by any number of threads at once:
// localtime_r takes the C library's process-wide time-zone lock on every
// call, which a report of millions of entries written on many threads
// would queue on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/civil_time.h"

namespace tessary::base {

/// The local time that glibc's localtime_r gives, for every instant of the
/// UTC years 1 to 9999, by the same reading of the same zone file or TZ
/// rule. Where glibc's conversion rests on something this reading does not
/// reproduce, there is no LocalZone and the caller converts with
/// localtime_r.
class LocalZone {
 public:
  /// The first instant converted, 0001-01-01 00:00:00 UTC, and the one
  /// after the last, 10000-01-01 00:00:00 UTC (seconds since 1970 as the
  /// zone counts them: a zone with leap seconds counts those too).
  static constexpr int64_t kFirst = -62135596800;
  static constexpr int64_t kEnd = 253402300800;

  /// The zone that the values of TZ and TZDIR name (null for a variable
  /// that is unset), read as glibc's tzset reads them: TZ unset is the file
  /// /etc/localtime; empty, the zone file "Universal"; a leading ':' is
  /// dropped; a name not starting with '/' is a file under TZDIR (or
  /// /usr/share/zoneinfo). A name that is no zone file is a POSIX TZ rule,
  /// and one that is not a rule either is UTC, as is a missing
  /// /etc/localtime. nullptr where glibc would fetch the rules of a rule
  /// without dates from the file posixrules, where a rule or a zone file is
  /// malformed, and in a set-user-ID program, which glibc lets read only
  /// some files.
  static std::unique_ptr<const LocalZone> Load(const char* tz, const char* tzdir);

  /// The zone this process's environment names now, after making it the C
  /// library's zone too (tzset), so that localtime_r, which converts where
  /// this cannot, applies the same. nullptr where Load gives none, and
  /// where localtime_r differs from it on either side of one of its changes
  /// of offset (as another C library, or another version of glibc, might).
  static std::unique_ptr<const LocalZone> FromEnvironment();

  /// The local time of `seconds` since 1970-01-01 00:00:00 UTC; false,
  /// with `*out` untouched, before kFirst or from kEnd on.
  bool Convert(int64_t seconds, CivilTime* out) const;

  /// The instants from which the local time is `seconds` moved by another
  /// offset (or a leap second shows), the first being kFirst. Where the
  /// zone's rule alone applies, only 400 years of its changes are listed:
  /// they repeat every 400 years.
  const std::vector<int64_t>& Changes() const { return starts_; }

 private:
  // What a step of the local time adds to the instant; `leap_second`, the
  // count of leap seconds that end at this instant (glibc shows the last
  // second of the minute as second 60).
  struct Shift {
    int64_t offset;
    int leap_second;
    bool operator==(const Shift&) const = default;
  };
  class Builder;

  LocalZone() = default;

  std::vector<int64_t> starts_;  // ascending; each step lasts to the next
  std::vector<Shift> shifts_;
  // From here the zone repeats every 400 years; kEnd when it is listed to
  // the end.
  int64_t repeat_from_ = kEnd;
  int64_t listed_end_ = kEnd;
};

}  // namespace tessary::base
