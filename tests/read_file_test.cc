#include "base/read_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file.h"
#include "test_util.h"

namespace tessary::base {
namespace {

using tessary::testing::TempDir;
using tessary::testing::WriteFile;

TEST(ReadFileTest, ReadsWholeUpToTheBound) {
  TempDir tmp;
  const std::string big(200000, 'x');  // several of the reads' pieces
  const struct {
    size_t size, limit;
    ReadEnd end;
    size_t kept;
  } cases[] = {
      {0, 0, ReadEnd::kWhole, 0},
      {0, 10, ReadEnd::kWhole, 0},
      {10, 10, ReadEnd::kWhole, 10},
      {11, 10, ReadEnd::kTooBig, 10},
      {1, 0, ReadEnd::kTooBig, 0},
      {big.size(), big.size(), ReadEnd::kWhole, big.size()},
      {big.size(), big.size() - 1, ReadEnd::kTooBig, big.size() - 1},
      {big.size(), 70000, ReadEnd::kTooBig, 70000},
  };
  const std::string path = tmp.Sub("f");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, at most " + std::to_string(c.limit));
    WriteFile(path, std::string_view(big).substr(0, c.size));
    std::string out = "kept:";
    EXPECT_EQ(ReadFile(path, c.limit, &out), c.end);
    EXPECT_EQ(out, "kept:" + big.substr(0, c.kept));
  }
}

TEST(ReadFileTest, ReadsFromThePositionAndSaysWhatFails) {
  TempDir tmp;
  const std::string path = tmp.Sub("f");
  WriteFile(path, "head|tail");
  const File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(f.valid());
  ASSERT_EQ(::lseek(f.fd(), 5, SEEK_SET), 5);
  std::string out;
  EXPECT_EQ(ReadAll(f.fd(), 100, &out), ReadEnd::kWhole);
  EXPECT_EQ(out, "tail");

  // A file that never ends is read no further than the bound.
  out.clear();
  EXPECT_EQ(ReadFile("/dev/zero", 100, &out), ReadEnd::kTooBig);
  EXPECT_EQ(out, std::string(100, '\0'));

  out.clear();
  errno = 0;
  EXPECT_EQ(ReadFile(tmp.Sub("none"), 100, &out), ReadEnd::kFailed);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(ReadFile(tmp.Sub(""), 100, &out), ReadEnd::kFailed);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tessary::base
