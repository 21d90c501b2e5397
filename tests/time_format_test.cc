// Times as the report and the log lines write them, for every time a file
// system can hold.
#include "base/time_format.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "test_util.h"

namespace tessary::base {
namespace {

// Sets TZ for its scope.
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

// The same on a file system that keeps 64-bit times: the report shows each
// file's time as it is stored.
TEST(FormatLocalTimeTest, FilesWithExtremeTimesOnTmpfs) {
  struct statfs fs;
  if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994 /* TMPFS_MAGIC */) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  ScopedZone utc("UTC");
  const tessary::testing::TempDir dir(uint64_t{1});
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
