#include "business_cus/file_status.h"
#include "business_cus/output_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "business_cus/report.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::Exists;
using tessary::testing::IsDir;
using tessary::testing::ModeOf;
using tessary::testing::ReadFile;
using tessary::testing::ScopedUmask;
using tessary::testing::TempDir;
using tessary::testing::WriteFile;
using Strings = std::vector<std::string>;

TEST(CreateDirIfNotExistTest, Table) {
  TempDir t;
  WriteFile(t.Sub("f"), "x");
  // Mode 0700 differs from the 0755 given to new directories, so the final check would notice a
  // chmod of an existing one.
  ASSERT_EQ(::mkdir(t.Sub("d").c_str(), 0700), 0);
  struct Case {
    std::string path;
    std::string err;  // empty: success
  };
  // Rows run in order on one tree. A missing path gets created, but a regular file in the way is
  // an error, whether it is the target itself ("f") or a parent ("f/x").
  const std::vector<Case> cases = {
      {t.Sub("d"), ""},
      {t.Sub("d/"), ""},
      {t.Sub("new"), ""},
      {t.Sub("a/b/c"), ""},
      {t.Sub("d/x//y/"), ""},
      {t.Sub("f"), "路径非目录：" + t.Sub("f")},
      {t.Sub("f/x"), "stat " + t.Sub("f/x") + ": not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("path: " + c.path);
    std::string err;
    EXPECT_EQ(CreateDirIfNotExist(c.path, &err), c.err.empty());
    EXPECT_EQ(err, c.err);
    if (c.err.empty()) {
      EXPECT_TRUE(IsDir(c.path));
    }
  }
  // An existing directory keeps its mode.
  EXPECT_EQ(ModeOf(t.Sub("d")) & 07777, 0700u);
}

TEST(CreateDirIfNotExistTest, MadeLevelsGetModeLessUmask) {
  // Mask 022 yields 0755 and 027 yields 0750. Mask 0 shows that 0755 is what gets requested, since
  // a request for 0777 would also end up as 0755 under 022.
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{027}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir t;
    ScopedUmask scoped(mask);
    std::string err;
    ASSERT_TRUE(CreateDirIfNotExist(t.Sub("a/b/c"), &err)) << err;
    for (const char* level : {"a", "a/b", "a/b/c"}) {
      SCOPED_TRACE(level);
      const mode_t mode = ModeOf(t.Sub(level));
      EXPECT_TRUE(S_ISDIR(mode));
      EXPECT_EQ(mode & 07777, 0755u & ~mask);
    }
  }
}

TEST(CreateDirIfNotExistTest, NamesTheLevelThatCouldNotBeMade) {
  if (::geteuid() == 0) TESSARY_SKIP_UNLESS("unprivileged", "root writes any directory");
  TempDir t;
  ASSERT_EQ(::mkdir(t.Sub("ro").c_str(), 0555), 0);
  std::string err;
  EXPECT_FALSE(CreateDirIfNotExist(t.Sub("ro/a/b"), &err));
  EXPECT_EQ(err, "创建目录失败：mkdir " + t.Sub("ro/a") + ": permission denied");
}

TEST(GetPathTypeTest, Table) {
  TempDir t;
  // "dir" is not created separately, so this relies on WriteFile making the parent.
  WriteFile(t.Sub("dir/file"), "x");
  ASSERT_EQ(::symlink(t.Sub("dir").c_str(), t.Sub("link").c_str()), 0);
  ASSERT_EQ(::symlink(t.Sub("dir/file").c_str(), t.Sub("flink").c_str()), 0);
  ASSERT_EQ(::mkfifo(t.Sub("pipe").c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string type;  // empty: failure
    std::string err;
  };
  // Symlinks are classified by their target, and a FIFO counts as "file" because it is not a
  // directory.
  const std::vector<Case> cases = {
      {t.Sub("dir"), "dir", ""},
      {t.Sub("dir/file"), "file", ""},
      {t.Sub("link"), "dir", ""},
      {t.Sub("link/"), "dir", ""},
      {t.Sub("flink"), "file", ""},
      {t.Sub("pipe"), "file", ""},
      {t.Sub("missing"), "", "stat " + t.Sub("missing") + ": no such file or directory"},
      {t.Sub("dir/file/x"), "", "stat " + t.Sub("dir/file/x") + ": not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("path: " + c.path);
    // Fresh strings for each row keep an earlier result from leaking into the comparisons.
    std::string type, err;
    EXPECT_EQ(GetPathType(c.path, &type, &err), !c.type.empty());
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(err, c.err);
  }
}

TEST(ReportPathTest, Table) {
  struct Case {
    std::string dir, want;
  };
  // An empty dir must give a bare relative name, not one rooted at "/".
  const std::vector<Case> cases = {
      {"", "about_binary.json"},
      {"out", "out/about_binary.json"},
      {"out//", "out/about_binary.json"},
      {"./out/.", "out/about_binary.json"},
      {"/", "/about_binary.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("dir: \"" + c.dir + "\"");
    EXPECT_EQ(ReportPath(c.dir, "about_binary.json"), c.want);
  }
}

}  // namespace
}  // namespace tessary::business_cus
