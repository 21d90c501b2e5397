// Times as the report and the log lines write them, for every time a file
// system can hold.
#include "base/time_format.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/local_zone.h"
#include "test_util.h"

namespace tessary::base {
namespace {

// Sets TZ for its scope, for the C library and FormatLocalTime alike.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

struct Case {
  int64_t seconds;
  const char* text;
};

// Years as Go writes them: at least four digits, a minus sign before year 1.
const std::vector<Case> kExtremes = {
    {0, "1970-01-01 00:00:00"},
    {-1, "1969-12-31 23:59:59"},
    {253402300799, "9999-12-31 23:59:59"},
    {253402300800, "10000-01-01 00:00:00"},
    {-62135596800, "0001-01-01 00:00:00"},
    {-62135596801, "0000-12-31 23:59:59"},
    {-62167219200, "0000-01-01 00:00:00"},
    {-62167219201, "-0001-12-31 23:59:59"},
    {-62198755200, "-0001-01-01 00:00:00"},
    {67768036191676799, "2147485547-12-31 23:59:59"},  // the last year a C int holds
    {67768036191676800, "2147485548-01-01 00:00:00"},
    {-67768040609740800, "-2147481748-01-01 00:00:00"},
    {-67768040609740801, "-2147481749-12-31 23:59:59"},
    {INT64_MAX, "292277026596-12-04 15:30:07"},
    {INT64_MIN, "-292277022657-01-27 08:29:52"},
};

TEST(FormatLocalTimeTest, ExtremeTimesInUtc) {
  ScopedZone utc("UTC");
  for (const Case& c : kExtremes) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FormatLocalTime(c.seconds, '-'), c.text);
  }
  EXPECT_EQ(FormatLocalTime(1136214245, '/'), "2006/01/02 15:04:05");
}

TEST(FormatLocalTimeTest, LocalZoneOffsetsApply) {
  ScopedZone zone("XST-9");  // nine hours east of UTC, no summer time
  EXPECT_EQ(FormatLocalTime(1136214245, '-'), "2006-01-03 00:04:05");
  // Past the years the C library converts, the offset still counts.
  EXPECT_EQ(FormatLocalTime(67768036191676800, '-'), "2147485548-01-01 09:00:00");
  EXPECT_EQ(FormatLocalTime(INT64_MAX - 3600, '-'), "292277026596-12-04 23:30:07");
}

// The C library's local time of `seconds` moved by whole 400-year periods
// into the 400 years from `from` on, with the year moved back: the Gregorian
// calendar repeats after 146097 days, and so does a zone's summer time once
// its rule is all there is.
std::string ShiftedLocalTime(int64_t seconds, int64_t from) {
  constexpr int64_t kFourCenturies = int64_t{146097} * 86400;
  int64_t periods = (seconds - from) / kFourCenturies;
  if (seconds - periods * kFourCenturies < from) --periods;
  const std::time_t t = static_cast<std::time_t>(seconds - periods * kFourCenturies);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) {
    ADD_FAILURE() << "localtime_r " << t;
    return {};
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(tm.tm_year + 1900 + periods * 400), tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Past the years the C library converts, summer time goes on as the zone's
// rule has it, in both hemispheres, and the far past keeps the zone's first
// offset.
TEST(FormatLocalTimeTest, SummerTimeInFarYears) {
  constexpr int64_t kFourCenturies = int64_t{146097} * 86400;
  constexpr int64_t kJuly = 1719835200;     // 2024-07-01 12:00:00 UTC
  constexpr int64_t kJanuary = 1705320000;  // 2024-01-15 12:00:00 UTC
  constexpr int64_t kPeriods = 343597378;   // 400 times as many years is about 2^37
  constexpr int64_t kPastInt = 67768036191763200;  // 2147485548-01-02 00:00:00 UTC
  constexpr int64_t kDay = 86400;
  const int64_t times[] = {
      kJuly + kPeriods * kFourCenturies,  kJanuary + kPeriods * kFourCenturies,
      kJuly - kPeriods * kFourCenturies,  kJanuary - kPeriods * kFourCenturies,
      kPastInt,                           kPastInt + 181 * kDay,
      INT64_MAX,                          INT64_MAX - 180 * kDay,
      INT64_MIN,                          INT64_MIN + 180 * kDay,
  };
  // Later times are compared with the years from 2100 on, past every change
  // the zone files list (they go up to 2037); earlier ones with the years
  // from 1200 on, before the first (local mean time lasted into the 1840s).
  constexpr int64_t kFrom2100 = 4102444800;
  constexpr int64_t kFrom1200 = -24298876800;
  std::vector<std::string> zones = {
      "NZST-12NZDT,M9.5.0,M4.1.0/3",
      "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
      "GMT0BST,M3.5.0/1,M10.5.0",
      "EST5EDT,M3.2.0,M11.1.0",
  };
  // The zone files where the system has them.
  for (const char* name : {"Pacific/Chatham", "Pacific/Auckland", "Europe/London",
                           "America/New_York"}) {
    if (::access((std::string("/usr/share/zoneinfo/") + name).c_str(), R_OK) == 0) {
      zones.push_back(name);
    }
  }
  for (const std::string& zone : zones) {
    SCOPED_TRACE(zone);
    ScopedZone scoped(zone.c_str());
    // The zone does have summer time.
    const std::time_t summer = kJuly + kFourCenturies, winter = kJanuary + kFourCenturies;
    std::tm a{}, b{};
    ASSERT_TRUE(::localtime_r(&summer, &a) && ::localtime_r(&winter, &b));
    EXPECT_NE(a.tm_gmtoff, b.tm_gmtoff);
    for (const int64_t t : times) {
      SCOPED_TRACE(t);
      const std::time_t tt = static_cast<std::time_t>(t);
      std::tm tm{};
      ASSERT_EQ(::localtime_r(&tt, &tm), nullptr) << "a year the C library converts";
      EXPECT_EQ(FormatLocalTime(t, '-'), ShiftedLocalTime(t, t < 0 ? kFrom1200 : kFrom2100));
    }
  }
}

// Summer time goes on as the zone's rule has it in the years that the C
// library still converts without an error, up to the last one a C int
// holds: its summer time behind standard time, its offsets of half and three
// quarters of an hour. The C library's own conversion goes wrong there from
// about year 5.88 million on, where its count of days to a year overflows
// an int.
TEST(FormatLocalTimeTest, SummerTimeInYearsTheCLibraryStillHolds) {
  constexpr int64_t kFourCenturies = int64_t{146097} * 86400;
  constexpr int64_t kJuly = 1719835200;     // 2024-07-01 12:00:00 UTC
  constexpr int64_t kJanuary = 1705320000;  // 2024-01-15 12:00:00 UTC
  constexpr int64_t kFrom2100 = 4102444800;
  constexpr int64_t kFrom1200 = -24298876800;
  // 400 times as many years after 2024: near 1.1 million, where far times
  // are moved to; 4.5 million; either side of 5.88 million; ten million; a
  // billion; and the last years a C int holds.
  const int64_t periods[] = {2785, 11150, 14699, 14700, 25000, 2854267, 5368708, 5368709};
  std::vector<int64_t> times = {
      36028797018962400,  // 1141709097-06-13 06:00:00 UTC
      // Either side of 2^45 seconds from 1970, about 1.1 million years.
      int64_t{1} << 45,
      (int64_t{1} << 45) - 1,
      -(int64_t{1} << 45),
      -(int64_t{1} << 45) - 1,
  };
  for (const int64_t n : periods) {
    times.push_back(kJuly + n * kFourCenturies);
    times.push_back(kJanuary + n * kFourCenturies);
  }
  // Rules (the last takes its dates from posixrules, so that only the C
  // library converts in it), then zone files where the system has them.
  std::vector<std::string> zones = {"IST-1GMT0,M10.5.0,M3.5.0/1", "NST3:30NDT,M3.2.0,M11.1.0",
                                    "XST5XDT"};
  for (const char* name : {"Europe/Dublin", "America/St_Johns", "Pacific/Chatham",
                           "Australia/Lord_Howe", "America/New_York", "Asia/Kolkata", "UTC"}) {
    if (::access((std::string("/usr/share/zoneinfo/") + name).c_str(), R_OK) == 0) {
      zones.push_back(name);
    }
  }
  for (const std::string& zone : zones) {
    SCOPED_TRACE(zone);
    ScopedZone scoped(zone.c_str());
    for (const int64_t t : times) {
      SCOPED_TRACE(t);
      EXPECT_EQ(FormatLocalTime(t, '-'), ShiftedLocalTime(t, t < 0 ? kFrom1200 : kFrom2100));
    }
  }
  // Irish Standard Time in summer, Newfoundland Daylight Time.
  for (const auto& [zone, text] : {std::pair{"Europe/Dublin", "1141709097-06-13 07:00:00"},
                                   std::pair{"America/St_Johns", "1141709097-06-13 03:30:00"}}) {
    if (::access((std::string("/usr/share/zoneinfo/") + zone).c_str(), R_OK) != 0) continue;
    ScopedZone scoped(zone);
    EXPECT_EQ(FormatLocalTime(36028797018962400, '-'), text) << zone;
  }
}

// The same on a file system that keeps 64-bit times: the report shows each
// file's time as it is stored.
TEST(FormatLocalTimeTest, FilesWithExtremeTimesOnTmpfs) {
  // In /dev/shm where there is room, else under $TMPDIR: which of them, and
  // what it is, is known only once the directory is made.
  const tessary::testing::TempDir dir(uint64_t{1});
  struct statfs fs;
  if (::statfs(dir.path().c_str(), &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << dir.path() << " is not on a tmpfs";
  }
  ScopedZone utc("UTC");
  const std::string path = dir.Sub("f");
  tessary::testing::WriteFile(path, "x");
  for (const Case& c : kExtremes) {
    SCOPED_TRACE(c.seconds);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(c.seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (st.st_mtim.tv_sec != c.seconds) {
      ADD_FAILURE() << "tmpfs keeps " << st.st_mtim.tv_sec;
      continue;
    }
    EXPECT_EQ(FormatLocalTime(st.st_mtim.tv_sec, '-'), c.text);
  }
}

// Local times of the zone files: summer time behind standard time, offsets
// of half and three quarters of an hour, a day that a zone skipped, and a
// leap second, which shows as second 60.
TEST(FormatLocalTimeTest, ZoneFilesOffsets) {
  struct ZoneCase {
    const char* zone;
    int64_t seconds;
    const char* text;
  };
  const ZoneCase cases[] = {
      {"Europe/Dublin", 1700000000, "2023-11-14 22:13:20"},
      {"Europe/Dublin", 1690000000, "2023-07-22 05:26:40"},
      {"Asia/Kolkata", 1700000000, "2023-11-15 03:43:20"},
      {"Asia/Kathmandu", 1700000000, "2023-11-15 03:58:20"},
      {"Australia/Eucla", 1700000000, "2023-11-15 06:58:20"},
      {"Pacific/Chatham", 1700000000, "2023-11-15 11:58:20"},
      {"Pacific/Apia", 1325239199, "2011-12-29 23:59:59"},
      {"Pacific/Apia", 1325239200, "2011-12-31 00:00:00"},
      {"Africa/Casablanca", 1680000000, "2023-03-28 10:40:00"},
      {"America/Sao_Paulo", 253402300799, "9999-12-31 20:59:59"},
      {"Europe/Paris", 253386000000, "9999-06-26 10:00:00"},
      {"Australia/Sydney", 253386000000, "9999-06-26 18:00:00"},
      {"right/UTC", 1483228825, "2016-12-31 23:59:59"},
      {"right/UTC", 1483228826, "2016-12-31 23:59:60"},
      {"right/UTC", 1483228827, "2017-01-01 00:00:00"},
      {"right/Europe/London", 1483228826, "2016-12-31 23:59:60"},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
    if (::access((std::string("/usr/share/zoneinfo/") + c.zone).c_str(), R_OK) != 0) {
      EXPECT_EQ(std::string_view(c.zone).substr(0, 6), "right/") << "no zone file";
      continue;
    }
    ScopedZone zone(c.zone);
    EXPECT_EQ(FormatLocalTime(c.seconds, '-'), c.text);
  }
}

// Where only the C library can convert (a rule that takes its dates from
// posixrules, one that glibc reads only in part), it does.
TEST(FormatLocalTimeTest, ZonesLeftToTheCLibrary) {
  for (const char* rule : {"XST5XDT", "XST5XDT,M3.2.0/2x,M11.1.0", "XST-3:30XDT"}) {
    SCOPED_TRACE(rule);
    ScopedZone zone(rule);
    ASSERT_EQ(LocalZone::Load(rule, nullptr), nullptr);
    for (int64_t t = -2208988800; t < 4102444800; t += 86400 * 31 + 3599) {
      ASSERT_EQ(FormatLocalTime(t, '-'), tessary::testing::LocalTime(static_cast<time_t>(t))) << t;
    }
  }
}

// Threads formatting at once get the texts one thread gets.
TEST(FormatLocalTimeTest, ManyThreadsAtOnce) {
  ScopedZone zone("Europe/Dublin");
  std::vector<int64_t> times;
  std::vector<std::string> want;
  for (int64_t t = -2208988800; t < 4102444800; t += 86400 * 5 + 3607) {
    times.push_back(t);
    want.push_back(tessary::testing::LocalTime(static_cast<time_t>(t)));
  }
  std::vector<int> wrong(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < wrong.size(); ++i) {
    threads.emplace_back([&, i] {
      TimeFormatter f;
      for (size_t j = 0; j < times.size(); ++j) {
        const size_t k = (j + i * times.size() / wrong.size()) % times.size();
        wrong[i] += f.Format(times[k]) != want[k];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size()));
}

TEST(TimeFormatterTest, RemembersOnlyTheLastTime) {
  ScopedZone utc("UTC");
  TimeFormatter f;
  EXPECT_EQ(f.Format(0), "1970-01-01 00:00:00");
  EXPECT_EQ(f.Format(0), "1970-01-01 00:00:00");
  EXPECT_EQ(f.Format(86400), "1970-01-02 00:00:00");
  EXPECT_EQ(f.Format(0), "1970-01-01 00:00:00");
}

}  // namespace
}  // namespace tessary::base
