#include "business_cus/archive_head.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/file.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::TempDir;
using tessary::testing::WriteFile;

// The signature test has read the first `have` bytes of a file; the rest
// of the head is read only when they do not tell, and says whether it is
// all there is of the file by its status.
TEST(SniffHeadTest, ReadsOnlyWhatTheKindsNeed) {
  std::string iso(40000, '\0');
  iso.replace(32769, 5, "CD001");
  const std::string tar = std::string(257, 'x') + "ustar" + std::string(300, '\0');
  struct Case {
    std::string name;
    std::string content;
    int64_t size;  // by the file's status
    size_t have;
    ArchiveKind kind;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"iso, its magic far in", iso, 40000, 4096, ArchiveKind::kIso9660, true},
      {"iso cut short", iso.substr(0, 32773), 32773, 4096, ArchiveKind::kNone, true},
      {"tar, told by what was read", tar, 562, 562, ArchiveKind::kTar, true},
      {"small text", "hello\n", 6, 6, ArchiveKind::kNone, true},
      {"zeros", std::string(50000, '\0'), 50000, 4096, ArchiveKind::kNone, true},
      {"shorter than its status", std::string(20000, '\0'), 50000, 4096, ArchiveKind::kNone, false},
      {"longer than its status", std::string(5000, '\0'), 100, 100, ArchiveKind::kNone, true},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(tmp.Sub("f"), c.content);
    const base::File f(::open(tmp.Sub("f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(f.valid());
    base::ReadBuffer buf = base::NewReadBuffer(kArchiveHead);
    ASSERT_EQ(::pread(f.fd(), buf.get(), c.have, 0), static_cast<ssize_t>(c.have));
    ArchiveKind kind = ArchiveKind::kZip;
    bool whole = !c.whole;
    std::string err;
    ASSERT_TRUE(SniffHead(f.fd(), "f", c.size, buf.get(), c.have, &kind, &whole, &err)) << err;
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(::lseek(f.fd(), 0, SEEK_CUR), 0) << "the file position moved";
  }
}

TEST(SniffHeadTest, AReadErrorNamesThePath) {
  TempDir tmp;
  WriteFile(tmp.Sub("f"), "x");
  // A directory opened for reading fails every read.
  const base::File f(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(f.valid());
  base::ReadBuffer buf = base::NewReadBuffer(kArchiveHead);
  ArchiveKind kind;
  bool whole;
  std::string err;
  EXPECT_FALSE(SniffHead(f.fd(), "d/x", 100, buf.get(), 0, &kind, &whole, &err));
  EXPECT_EQ(err, "read d/x: is a directory");
}

}  // namespace
}  // namespace tessary::business_cus
