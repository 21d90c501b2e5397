// The local time zone converted as glibc's localtime_r converts it: in every
// zone file the system has, across the years 1 to 9999; for each way TZ can
// name a zone; and in rules and zone files made here for glibc's odd
// corners.
#include "base/local_zone.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace tessary::base {
namespace {

constexpr int64_t kDay = 86400;
constexpr char kZoneDir[] = "/usr/share/zoneinfo";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// An environment variable set (or unset, for null) for its scope; the C
// library takes the zone anew each time.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
    ::tzset();
  }

  const char* name_;
  std::optional<std::string> old_;
};

std::string Text(int64_t year, int month, int day, int hour, int minute, int second) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(year),
                month, day, hour, minute, second);
  return buf;
}

// The start of each year from 0 to 10000 in UTC, as timegm has it.
int64_t YearStart(int64_t year) {
  static const std::vector<int64_t> starts = [] {
    std::vector<int64_t> v;
    for (int y = 0; y <= 10001; ++y) {
      std::tm tm{};
      tm.tm_year = y - 1900;
      tm.tm_mday = 1;
      v.push_back(::timegm(&tm));
    }
    return v;
  }();
  return starts.at(static_cast<size_t>(year));
}

int64_t YearOf(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  return tm.tm_year + int64_t{1900};
}

// localtime_r's offset east of UTC at `t`.
long GlibcOffset(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  return tm.tm_gmtoff;
}

// Compares a zone with localtime_r, which must be in the same zone, at the
// times given it within [kFirst, kEnd), and fails the test on the first few
// differences.
class Comparison {
 public:
  Comparison(const LocalZone& zone, std::string what) : zone_(zone), what_(std::move(what)) {}

  void At(int64_t t) {
    if (t < LocalZone::kFirst || t >= LocalZone::kEnd) return;
    ++checked_;
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    CivilTime c{};
    const bool converted = zone_.Convert(t, &c);
    if (::localtime_r(&tt, &tm) && converted && c.year == tm.tm_year + int64_t{1900} &&
        c.month == tm.tm_mon + 1 && c.day == tm.tm_mday && c.hour == tm.tm_hour &&
        c.minute == tm.tm_min && c.second == tm.tm_sec) {
      return;
    }
    if (++differences_ <= 3) {
      ADD_FAILURE() << what_ << " at " << t << ": localtime_r gives "
                    << Text(tm.tm_year + int64_t{1900}, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                            tm.tm_min, tm.tm_sec)
                    << ", LocalZone "
                    << (converted ? Text(c.year, c.month, c.day, c.hour, c.minute, c.second)
                                  : "nothing");
    }
  }

  // Each second from `t - before` to `t + after`.
  void Around(int64_t t, int before, int after) {
    for (int d = -before; d <= after; ++d) At(t + d);
  }

  // Through the UTC year `year`, a month at a time, and at each change of
  // offset that localtime_r shows between those (found by halving the
  // interval) and the seconds either side of it.
  void Year(int64_t year) {
    const int64_t start = YearStart(year), next = YearStart(year + 1);
    int64_t last = start - kDay;
    At(last);
    for (int m = 1; m <= 13; ++m) {
      const int64_t t =
          m == 13 ? next + kDay : start + (next - start) * (m - 1) / 12 + 7 * m * 3671;
      At(t);
      const long before = GlibcOffset(last);
      if (GlibcOffset(t) != before) {
        int64_t lo = last, hi = t;
        while (hi - lo > 1) {
          const int64_t mid = lo + (hi - lo) / 2;
          (GlibcOffset(mid) == before ? lo : hi) = mid;
        }
        Around(hi, 1, 1);
        edges_.push_back(hi);
      }
      last = t;
    }
  }

  // Each hour of the day either side of the UTC year's start, and the
  // second before it: glibc applies a rule with the changes of the UTC
  // year, which a rule with changes near the end of the year shows.
  void YearEnds(int64_t year) {
    const int64_t start = YearStart(year);
    At(start - 1);
    for (int h = -26; h <= 26; ++h) At(start + h * 3600);
  }

  int64_t checked() const { return checked_; }
  int differences() const { return differences_; }
  // The changes of offset that Year found.
  const std::vector<int64_t>& edges() const { return edges_; }

 private:
  const LocalZone& zone_;
  std::string what_;
  int64_t checked_ = 0;
  int differences_ = 0;
  std::vector<int64_t> edges_;
};

// The transition and leap second times that a TZif file lists, read
// straight from the data glibc takes (the 64-bit data of a file of version
// 2 or later).
struct ListedTimes {
  std::vector<int64_t> transitions, leaps;
};

ListedTimes ReadListedTimes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto number = [&b](size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
    return width == 4 ? int64_t{static_cast<int32_t>(v)} : static_cast<int64_t>(v);
  };
  ListedTimes times;
  size_t header = 0, width = 4;
  const auto count = [&](int i) { return static_cast<size_t>(number(header + 20 + 4 * i, 4)); };
  if (b.at(4) != 0) {
    header = 44 + count(3) * 5 + count(4) * 6 + count(5) + count(2) * 8 + count(1) + count(0);
    width = 8;
  }
  size_t at = header + 44;
  for (size_t i = 0; i < count(3); ++i, at += width) times.transitions.push_back(number(at, width));
  at += count(3) + count(4) * 6 + count(5);
  for (size_t i = 0; i < count(2); ++i, at += width + 4) times.leaps.push_back(number(at, width));
  return times;
}

// Compares at every listed transition and leap second and the seconds
// around them, at each change the zone lists, once in every seven years
// from 1 to 9999, and through the years where the zone's rule takes over,
// then once in every 37 years, each time at both changes of the rule (and
// with `year_ends`, hourly around the start of the year too).
void Sweep(const LocalZone& zone, const ListedTimes& listed, Comparison* cmp,
           bool year_ends = false) {
  for (const int64_t t : listed.transitions) cmp->Around(t, 1, 1);
  for (size_t i = 1; i < listed.transitions.size(); ++i) {
    const int64_t a = listed.transitions[i - 1], b = listed.transitions[i];
    cmp->At(a + (b - a) / 2);
  }
  for (const int64_t t : listed.leaps) cmp->Around(t, 1, 2);
  for (const int64_t t : zone.Changes()) cmp->Around(t, 1, 0);
  for (int64_t y = 1; y <= 9999; y += 7)
    cmp->At(YearStart(y) + (y * 7919) % 365 * kDay + (y * 104729) % kDay);
  int64_t rule_from = 1;
  if (!listed.transitions.empty() && listed.transitions.back() < LocalZone::kEnd) {
    rule_from =
        std::max<int64_t>(1, YearOf(std::max(listed.transitions.back(), LocalZone::kFirst)));
  }
  std::vector<int64_t> years;
  for (int64_t y = 1965; y <= 1975; ++y) years.push_back(y);
  for (int64_t y = rule_from; y <= 9999 && y < rule_from + 30; ++y) years.push_back(y);
  for (int64_t y = rule_from + 30; y <= 9999; y += 37) years.push_back(y);
  years.push_back(9999);
  for (const int64_t y : years) {
    cmp->Year(y);
    if (year_ends) cmp->YearEnds(y);
  }
}

// Every TZif file under the zone directory, by the name TZ gives it
// ("Europe/Paris", "posix/Europe/Paris", "right/UTC"), sorted.
std::vector<std::string> ZoneNames() {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  const std::string root = kZoneDir;
  for (fs::recursive_directory_iterator
           it(root, fs::directory_options::follow_directory_symlink, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    char magic[4] = {};
    if (in.read(magic, 4) && std::memcmp(magic, "TZif", 4) == 0) {
      names.push_back(it->path().string().substr(root.size() + 1));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every zone of the system's zone database converts as localtime_r
// converts it. A zone file that another name already led to (Debian's
// posix/ only links to the others) is compared only at its changes from
// 1900 to 2100 and once in every 97 years; a build with sanitizers sweeps
// one zone file in eight in full, and the zones named below.
TEST(LocalZoneTest, EveryZoneOfTheDatabaseAsTheCLibrary) {
  const std::vector<std::string> names = ZoneNames();
  ASSERT_GT(names.size(), 300u) << "no zone database in " << kZoneDir;
  std::map<std::string, bool> named = {
      {"Europe/Dublin", false},     {"Asia/Kolkata", false},      {"Asia/Kathmandu", false},
      {"Australia/Eucla", false},   {"Pacific/Chatham", false},   {"Pacific/Apia", false},
      {"America/Sao_Paulo", false}, {"Africa/Casablanca", false}, {"America/New_York", false},
      {"Australia/Sydney", false},  {"Europe/London", false},     {"America/Nuuk", false},
  };
  if (::access((std::string(kZoneDir) + "/right/UTC").c_str(), R_OK) == 0) {
    named.emplace("right/UTC", false);
    named.emplace("right/Europe/Dublin", false);
  }
  std::map<std::string, std::string> swept;  // zone file: the name it was swept by
  int64_t checked = 0;
  int full = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = std::string(kZoneDir) + "/" + name;
    const std::string file = std::filesystem::canonical(path).string();
    const auto it = named.find(name);
    const bool first = swept.emplace(file, name).second;
    const bool sweep = it != named.end() || (first && (!kSanitized || swept.size() % 8 == 1));
    if (it != named.end()) it->second = true;
    const ScopedEnv tz("TZ", name.c_str());
    const std::unique_ptr<const LocalZone> zone = LocalZone::Load(name.c_str(), nullptr);
    ASSERT_NE(zone, nullptr);
    Comparison cmp(*zone, name);
    if (sweep) {
      Sweep(*zone, ReadListedTimes(path), &cmp);
      ++full;
      // And the process's zone passes its check against localtime_r, so
      // that FormatLocalTime converts without the C library.
      EXPECT_NE(LocalZone::FromEnvironment(), nullptr);
    } else {
      for (const int64_t t : zone->Changes()) {
        if (t >= YearStart(1900) && t < YearStart(2100)) cmp.Around(t, 1, 0);
      }
      for (int64_t y = 1; y <= 9999; y += 97) cmp.At(YearStart(y) + y * 7919 % (365 * kDay));
    }
    checked += cmp.checked();
    if (cmp.differences() > 0) ADD_FAILURE() << cmp.differences() << " differences";
  }
  for (const auto& [name, seen] : named) EXPECT_TRUE(seen) << name << " is not in " << kZoneDir;
  std::printf("%zu zones (%zu zone files, %d swept in full), %lld times compared\n", names.size(),
              swept.size(), full, static_cast<long long>(checked));
}

// The sweep's own check: it compares at both changes of summer time of the
// years that it goes through, found by localtime_r alone, and the zone
// lists the changes of the rule's years as well.
TEST(LocalZoneTest, SweepFindsTheChangesOfTheRule) {
  const ScopedEnv tz("TZ", "Europe/Paris");
  const std::unique_ptr<const LocalZone> zone = LocalZone::Load("Europe/Paris", nullptr);
  ASSERT_NE(zone, nullptr);
  Comparison cmp(*zone, "Europe/Paris");
  cmp.Year(5000);
  // 5000-03-30 and 5000-10-26 01:00:00 UTC, the last Sundays of March and
  // October.
  EXPECT_EQ(cmp.edges(), (std::vector<int64_t>{95625190800, 95643334800}));
  EXPECT_EQ(cmp.differences(), 0);
  // 2100-03-28 and 2100-10-31 01:00:00 UTC.
  const std::vector<int64_t>& changes = zone->Changes();
  EXPECT_TRUE(std::binary_search(changes.begin(), changes.end(), int64_t{4109878800}));
  EXPECT_TRUE(std::binary_search(changes.begin(), changes.end(), int64_t{4128627600}));
}

// TZ names the zone as it does for glibc: a file, a rule, or UTC when it is
// neither; TZDIR moves the files that a relative name is looked up in.
TEST(LocalZoneTest, TzNamesTheZoneAsForTheCLibrary) {
  const tessary::testing::TempDir dir;
  const std::string chatham = std::string(kZoneDir) + "/Pacific/Chatham";
  tessary::testing::WriteFile(dir.Sub("Mine/Zone"), tessary::testing::ReadFile(chatham));
  tessary::testing::WriteFile(dir.Sub("Text"), "not a zone file\n");
  tessary::testing::WriteFile(dir.Sub("XST-3"), "not a zone file either\n");
  struct Case {
    const char* tz;  // null: unset
    const char* tzdir;
    std::string file;  // the zone file it names, if any
    const char* what;
  };
  const std::string tzdir = dir.path();
  const std::string paris = std::string(kZoneDir) + "/Europe/Paris";
  const std::string eucla = std::string(kZoneDir) + "/Australia/Eucla";
  const Case cases[] = {
      {nullptr, nullptr, "/etc/localtime", "unset: /etc/localtime"},
      {"", nullptr, "", "empty: Universal"},
      {":", nullptr, "", "nothing after the colon: UTC"},
      {":Europe/Paris", nullptr, paris, "a file, after the colon"},
      {"Europe/Paris", nullptr, paris, "a file under the zone directory"},
      {eucla.c_str(), nullptr, eucla, "a file by its path"},
      {"Nowhere/Zone", nullptr, "", "no file, and no rule: UTC"},
      {"zone.tab", nullptr, "", "a file that is no zone file, and no rule: UTC"},
      {"America", nullptr, "", "a directory: UTC"},
      {"Mine/Zone", tzdir.c_str(), chatham, "a file under TZDIR"},
      {"Pacific/Chatham", tzdir.c_str(), "", "no such file under TZDIR, and no rule: UTC"},
      {"Text", tzdir.c_str(), "", "no zone file under TZDIR: UTC"},
      {"XST-3", tzdir.c_str(), "", "no zone file under TZDIR, but a rule"},
      {"Europe/Paris", "", paris, "an empty TZDIR: the zone directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedEnv dir_env("TZDIR", c.tzdir);
    const ScopedEnv tz_env("TZ", c.tz);
    const std::unique_ptr<const LocalZone> zone = LocalZone::Load(c.tz, c.tzdir);
    ASSERT_NE(zone, nullptr);
    Comparison cmp(*zone, c.what);
    ListedTimes listed;
    if (!c.file.empty() && ::access(c.file.c_str(), R_OK) == 0) listed = ReadListedTimes(c.file);
    Sweep(*zone, listed, &cmp);
    EXPECT_EQ(cmp.differences(), 0);
    EXPECT_NE(LocalZone::FromEnvironment(), nullptr);
  }
}

// POSIX TZ rules, as glibc reads and applies them: offsets clamped, dates
// in each of the three forms, times of change before midnight and past 24
// hours, summer time behind standard time, in the south and all year,
// glibc's defaults for what a rule leaves out, and its reckoning of the
// changes of 1970 and earlier years from 1970-01-01.
TEST(LocalZoneTest, RulesAsTheCLibraryReadsThem) {
  const char* const rules[] = {
      "XST-9",
      "<+0545>-5:45",
      "<-03>3",
      "XST25:70:99",
      "XST-24:59:59",
      "XST5XDT,M3.2.0,M11.1.0",
      "NZST-12NZDT,M9.5.0,M4.1.0/3",
      "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
      "XST5XDT,J60/2,J300/2",
      "XST5XDT,59,300/1:30",
      "XST5XDT4:30,M3.2.0/-1,M11.1.0/26",
      "IST-1GMT0,M10.5.0,M3.5.0/1",
      "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
      "XST5XDT,0/0,J365/25",
      "XST5XDT,M3.2.0",
      "XST5XDT,M3.2.0,M11.1.0,ignored",
      "XST5XDT,M3.2.0/,M11.1.0",
      "XST5XDT+3,M2.5.6/167,M12.5.6/-167",
      "<ABC>-1<DEF>,M1.1.0/0,M12.5.6/24",
      "",
      "x",
      "XST",
      "XST+",
  };
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    const std::string tz = std::string(":") + rule;
    const ScopedEnv env("TZ", tz.c_str());
    const std::unique_ptr<const LocalZone> zone = LocalZone::Load(tz.c_str(), nullptr);
    ASSERT_NE(zone, nullptr);
    Comparison cmp(*zone, rule);
    Sweep(*zone, {}, &cmp, true);
    EXPECT_EQ(cmp.differences(), 0);
  }
}

// What glibc does not settle on its own, or settles with state this does
// not keep, is left to it: there is no LocalZone.
TEST(LocalZoneTest, NoZoneWhereTheCLibraryMustConvert) {
  const char* const rules[] = {
      "XST5XDT",                    // dates from posixrules
      "XST5XDT4",                   // the same
      "XST5XDT,",                   // the same
      "XST5 XDT,M3.2.0,M11.1.0",    // no name for summer time
      "XST5XDT,M3.2.0/2x,M11.1.0",  // a start that does not parse
      "XST5XDT,M13.1.0,M11.1.0",
      "XST5XDT,M3.2.0,J0",
      "XST5XDT,M3.2.0,366",
      "XST5XDT,M3.2.0/",
  };
  for (const char* rule : rules) {
    EXPECT_EQ(LocalZone::Load(rule, nullptr), nullptr) << rule;
  }
}

// A TZif file as zic writes one, for zones that only a test makes: every
// local time type has the abbreviation "ZZZ".
struct TzifFile {
  char version = '2';  // 0 for a file of version 1 alone
  std::vector<int64_t> transitions;
  std::vector<unsigned char> type_of;
  std::vector<std::pair<int32_t, unsigned char>> types;  // offset, summer time
  std::vector<std::pair<int64_t, int32_t>> leaps;        // at, correction
  std::string footer;                                    // the rule, without newlines
  size_t cut = 0;                                        // bytes cut from the end
};

std::string TzifBytes(const TzifFile& f) {
  std::string out;
  const auto put = [&out](uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
  };
  const auto header = [&](uint64_t times, uint64_t types, uint64_t leaps) {
    out += "TZif";
    out.push_back(f.version);
    out.append(15, '\0');
    for (const uint64_t n : {uint64_t{0}, uint64_t{0}, leaps, times, types, uint64_t{4}}) put(n, 4);
  };
  const auto data = [&](int width) {
    for (const int64_t t : f.transitions) put(static_cast<uint64_t>(t), width);
    for (const unsigned char i : f.type_of) out.push_back(static_cast<char>(i));
    for (const auto& [offset, summer] : f.types) {
      put(static_cast<uint32_t>(offset), 4);
      out.push_back(static_cast<char>(summer));
      out.push_back(0);
    }
    out.append("ZZZ\0", 4);
    for (const auto& [at, correction] : f.leaps) {
      put(static_cast<uint64_t>(at), width);
      put(static_cast<uint32_t>(correction), 4);
    }
  };
  if (f.version == 0) {
    header(f.transitions.size(), f.types.size(), f.leaps.size());
    data(4);
  } else {
    // The 32-bit data of a slim file: one type, nothing else.
    header(0, 1, 0);
    put(0, 4);
    out.append(2, '\0');
    out.append("ZZZ\0", 4);
    header(f.transitions.size(), f.types.size(), f.leaps.size());
    data(8);
    out += "\n" + f.footer + "\n";
  }
  out.resize(out.size() - f.cut);
  return out;
}

// Zone files with what tzdata's files do not have, read as glibc reads them.
TEST(LocalZoneTest, ZoneFilesAsTheCLibraryReadsThem) {
  constexpr int64_t k2000 = 946684800, k2020 = 1577836800, k2030 = 1893456000;
  const std::vector<std::pair<int64_t, int32_t>> kLeaps = {
      {k2000 + 10, 1}, {k2020, 2}, {k2020 + 1, 3}, {k2030, 2}};
  struct Case {
    const char* what;
    TzifFile file;
  };
  const std::vector<Case> cases = {
      {"before the first transition the first type without summer time, not type 0",
       {'2', {k2000}, {2}, {{7200, 1}, {-3600, 0}, {3600, 0}}, {}, "", 0}},
      {"from the last transition on the footer decides, even against its type",
       {'2', {k2000, k2020}, {0, 1}, {{3600, 0}, {-7200, 0}}, {}, "XST5XDT,M3.2.0,M11.1.0", 0}},
      {"a footer with no transitions is never used",
       {'2', {}, {}, {{19800, 0}}, {}, "XST5XDT,M3.2.0,M11.1.0", 0}},
      {"no footer: the last type holds on",
       {'2', {k2000, k2020}, {0, 1}, {{3600, 0}, {-7200, 0}}, {}, "", 0}},
      {"a footer whose standard time does not parse: UTC",
       {'2', {k2000}, {0}, {{3600, 0}}, {}, "5XST", 0}},
      {"a file of version 1 alone: 32-bit times and no footer",
       {0, {-2000000000, k2000, 2000000000}, {1, 0, 1}, {{3600, 0}, {-18000, 1}}, {}, "", 0}},
      {"leap seconds: one at a time, two together, and one taken out",
       {'2', {k2000}, {1}, {{0, 0}, {3600, 0}}, kLeaps, "", 0}},
      {"leap seconds of a file with an expiry: the last one repeated",
       {'2', {}, {}, {{0, 0}}, {{k2000, 1}, {k2020, 2}, {k2030, 2}}, "", 0}},
      {"a transition before year 1",
       {'2', {int64_t{-1} << 59, k2000}, {0, 1}, {{3600, 0}, {-3600, 0}}, {}, "<+01>-1", 0}},
      {"a footer without the newline after it: its last byte is dropped, and XST- is UTC",
       {'2', {k2000}, {0}, {{3600, 0}}, {}, "XST-2", 1}},
  };
  const tessary::testing::TempDir dir;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string path = dir.Sub("zone" + std::to_string(i));
    tessary::testing::WriteFile(path, TzifBytes(cases[i].file));
    const ScopedEnv env("TZ", path.c_str());
    const std::unique_ptr<const LocalZone> zone = LocalZone::Load(path.c_str(), nullptr);
    ASSERT_NE(zone, nullptr);
    Comparison cmp(*zone, cases[i].what);
    Sweep(*zone, ReadListedTimes(path), &cmp, true);
    EXPECT_EQ(cmp.differences(), 0);
  }
}

// Zone files that glibc rejects (and then reads TZ as a rule), or whose
// footer wants the dates of posixrules, are left to glibc.
TEST(LocalZoneTest, NoZoneForAFileTheCLibraryRejects) {
  constexpr int64_t k2000 = 946684800;
  struct Case {
    const char* what;
    TzifFile file;
  };
  const std::vector<Case> cases = {
      {"a type that is not there", {'2', {k2000}, {1}, {{3600, 0}}, {}, "", 0}},
      {"summer time that is neither 0 nor 1", {'2', {k2000}, {0}, {{3600, 2}}, {}, "", 0}},
      {"cut short", {'2', {k2000}, {0}, {{3600, 0}}, {{k2000, 1}}, "", 10}},
      {"no footer at all", {'2', {k2000}, {0}, {{3600, 0}}, {}, "", 2}},
      {"transitions out of order", {'2', {k2000, 0}, {0, 0}, {{3600, 0}}, {}, "", 0}},
      {"a first leap second that takes one out",
       {'2', {k2000}, {0}, {{3600, 0}}, {{k2000, -1}}, "", 0}},
      {"a footer with summer time but no dates",
       {'2', {k2000}, {0}, {{3600, 0}}, {}, "XST5XDT", 0}},
  };
  const tessary::testing::TempDir dir;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string path = dir.Sub("zone" + std::to_string(i));
    tessary::testing::WriteFile(path, TzifBytes(cases[i].file));
    EXPECT_EQ(LocalZone::Load(path.c_str(), nullptr), nullptr) << cases[i].what;
  }
}

// Dates and times of day of instants across the calendar, against gmtime_r.
TEST(LocalZoneTest, CivilOfSecondsAsGmtime) {
  for (int64_t t = LocalZone::kFirst - 3 * kDay; t < LocalZone::kEnd + 3 * kDay;
       t += 86399 * 29 + 12345) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ASSERT_TRUE(::gmtime_r(&tt, &tm));
    const CivilTime c = CivilOfSeconds(t);
    ASSERT_EQ(Text(c.year, c.month, c.day, c.hour, c.minute, c.second),
              Text(tm.tm_year + int64_t{1900}, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                   tm.tm_sec))
        << t;
  }
}

}  // namespace
}  // namespace tessary::base
