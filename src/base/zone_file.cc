#include "base/zone_file.h"

#include <cstddef>
#include <cstring>

#include "base/read_file.h"

namespace tessary::base {
namespace {

// A zone file larger than this is no zone file tzdata could make; it is
// left to the C library.
constexpr size_t kMaxZoneFile = size_t{1} << 24;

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

}  // namespace

ZoneFileRead ReadZoneFile(const std::string& path, ZoneFile* zone) {
  std::string bytes;
  constexpr size_t kHeader = 44;
  const ReadEnd read = ReadFile(path, kMaxZoneFile, &bytes);
  if (read == ReadEnd::kFailed || bytes.size() < kHeader || bytes.compare(0, 4, "TZif") != 0) {
    return ZoneFileRead::kNoZoneFile;
  }
  if (read == ReadEnd::kTooBig) return ZoneFileRead::kUnsupported;
  const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  Counts c;
  if (!ReadHeader(data, &c)) return ZoneFileRead::kUnsupported;
  size_t pos = kHeader;
  uint64_t width = 4;
  // A file of version 2 or later repeats the data with 64-bit times after
  // the first, and glibc reads those.
  if (data[4] != 0) {
    const uint64_t skip = c.time * 5 + c.type * 6 + c.chars + c.leap * 8 + c.isstd + c.isut;
    if (skip > size - pos || size - pos - skip < kHeader) return ZoneFileRead::kUnsupported;
    pos += skip;
    if (!ReadHeader(data + pos, &c)) return ZoneFileRead::kUnsupported;
    pos += kHeader;
    width = 8;
  }
  const uint64_t need =
      c.time * (width + 1) + c.type * 6 + c.chars + c.leap * (width + 4) + c.isstd + c.isut;
  if (need > size - pos || c.type == 0) return ZoneFileRead::kUnsupported;
  const unsigned char* p = data + pos;
  const auto time_at = [width](const unsigned char* q) { return width == 8 ? Be64(q) : Be32(q); };
  for (uint64_t i = 0; i < c.time; ++i, p += width) zone->transitions.push_back(time_at(p));
  for (uint64_t i = 0; i < c.time; ++i, ++p) {
    if (*p >= c.type) return ZoneFileRead::kUnsupported;
    zone->type_of.push_back(*p);
  }
  for (uint64_t i = 0; i < c.type; ++i, p += 6) {
    if (p[4] > 1 || p[5] > c.chars) return ZoneFileRead::kUnsupported;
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
    if (rest < 2) return ZoneFileRead::kUnsupported;
    if (*p == '\n') {
      std::string rule(reinterpret_cast<const char*>(p + 1), rest - 2);
      rule.resize(std::strlen(rule.c_str()));
      if (!rule.empty()) {
        if (!ParseRule(rule.c_str(), &zone->footer)) return ZoneFileRead::kUnsupported;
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
      return ZoneFileRead::kUnsupported;
    }
  }
  for (const ZoneLeapSecond& leap : zone->leaps) {
    if (leap.at < -kFar || leap.at > kFar) return ZoneFileRead::kUnsupported;
  }
  // At a first leap second that takes a second out, glibc compares it with
  // the one before it, which is not there.
  if (!zone->leaps.empty() && zone->leaps[0].correction <= 0) return ZoneFileRead::kUnsupported;
  return ZoneFileRead::kZone;
}

}  // namespace tessary::base
