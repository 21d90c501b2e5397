#include "business_cus/fs.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "business_cus/report.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::Exists;
using tessary::testing::ReadFile;
using tessary::testing::TempDir;
using tessary::testing::WriteFile;
using Strings = std::vector<std::string>;

// Sets the umask for the scope and restores the old one.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in directory `path`, sorted, without "." and "..".
Strings Names(const std::string& path) {
  Strings out;
  DIR* d = ::opendir(path.c_str());
  EXPECT_NE(d, nullptr) << path;
  if (!d) return out;
  while (struct dirent* de = ::readdir(d)) {
    std::string name = de->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CreateDirIfNotExistTest, Table) {
  TempDir t;
  WriteFile(t.Sub("f"), "x");
  ASSERT_EQ(::mkdir(t.Sub("d").c_str(), 0700), 0);
  struct Case {
    std::string path;
    std::string err;  // empty: success
  };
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
  if (::geteuid() == 0) GTEST_SKIP() << "root writes any directory";
  TempDir t;
  ASSERT_EQ(::mkdir(t.Sub("ro").c_str(), 0555), 0);
  std::string err;
  EXPECT_FALSE(CreateDirIfNotExist(t.Sub("ro/a/b"), &err));
  EXPECT_EQ(err, "创建目录失败：mkdir " + t.Sub("ro/a") + ": permission denied");
}

TEST(GetPathTypeTest, Table) {
  TempDir t;
  WriteFile(t.Sub("dir/file"), "x");
  ASSERT_EQ(::symlink(t.Sub("dir").c_str(), t.Sub("link").c_str()), 0);
  ASSERT_EQ(::symlink(t.Sub("dir/file").c_str(), t.Sub("flink").c_str()), 0);
  ASSERT_EQ(::mkfifo(t.Sub("pipe").c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string type;  // empty: failure
    std::string err;
  };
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
    std::string type, err;
    EXPECT_EQ(GetPathType(c.path, &type, &err), !c.type.empty());
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(err, c.err);
  }
}

TEST(WriteReportFileTest, CreatesTheFileWithModeLessUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{0}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir t;
    ScopedUmask scoped(mask);
    const std::string path = t.Sub("about_binary.json");
    const std::string bytes = std::string("{\n  \"build\": null\n}") + std::string(1, '\0') + "x";
    std::string err;
    ASSERT_TRUE(WriteReportFile(path, bytes, &err)) << err;
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_TRUE(S_ISREG(ModeOf(path)));
    EXPECT_EQ(ModeOf(path) & 07777, 0666u & ~mask);
    EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
  }
}

TEST(WriteReportFileTest, ReplacingKeepsTheMode) {
  TempDir t;
  ScopedUmask scoped(022);
  const std::string path = t.Sub("about_binary.json");
  WriteFile(path, "an older and much longer report than the new one");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  std::string err;
  ASSERT_TRUE(WriteReportFile(path, "new", &err)) << err;
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(ModeOf(path) & 07777, 0600u);
  EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
}

TEST(WriteReportFileTest, DirectoryAtTheNameIsLeftAlone) {
  TempDir t;
  const std::string path = t.Sub("about_binary.json");
  WriteFile(path + "/inside", "keep");
  std::string err;
  EXPECT_FALSE(WriteReportFile(path, "new", &err));
  EXPECT_EQ(err, "open " + path + ": is a directory");
  EXPECT_TRUE(IsDir(path));
  EXPECT_EQ(Names(path), Strings{"inside"});
  EXPECT_EQ(ReadFile(path + "/inside"), "keep");
  EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
}

TEST(WriteReportFileTest, MissingDirectoryFailsNamingTheReport) {
  TempDir t;
  const std::string path = t.Sub("no/about_binary.json");
  std::string err;
  EXPECT_FALSE(WriteReportFile(path, "x", &err));
  EXPECT_EQ(err, "open " + path + ": no such file or directory");
  EXPECT_FALSE(Exists(t.Sub("no")));
}

TEST(ReportPathTest, Table) {
  struct Case {
    std::string dir, want;
  };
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
