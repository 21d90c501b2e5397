// A TZif zone file (RFC 8536), read as glibc's __tzfile_read reads it and
// kept as it keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/tz_rule.h"

namespace tessary::base {

struct ZoneLeapSecond {
  int64_t at;          // the first instant with this correction
  int64_t correction;  // leap seconds inserted so far
};

struct ZoneFile {
  std::vector<int64_t> transitions;
  std::vector<unsigned char> type_of;  // the local time type from each transition
  std::vector<int64_t> offsets;        // of each type, east of UTC
  std::vector<bool> summer;            // of each type
  std::vector<ZoneLeapSecond> leaps;
  bool has_footer = false;
  TzRule footer;  // past the last transition
};

enum class ZoneFileRead {
  kZone,
  kNoZoneFile,   // missing, unreadable or without the magic: glibc reads TZ as a rule
  kUnsupported,  // a zone file that glibc rejects or might read otherwise
};

/// Reads the zone file at `path` into `*zone`.
ZoneFileRead ReadZoneFile(const std::string& path, ZoneFile* zone);

}  // namespace tessary::base
