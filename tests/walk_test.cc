#include "business_cus/walk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "business_cus/processor.h"
#include "config/config.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::TempDir;
using tessary::testing::WriteFile;
using Strings = std::vector<std::string>;

const std::unordered_set<std::string> kIgnore = {".git", ".svn", ".repo"};

Strings ToStrings(const PathList& list) {
  Strings out;
  for (size_t i = 0; i < list.size(); ++i) out.emplace_back(list[i]);
  return out;
}

// Walks `root`; fails the test when the walk fails.
Strings Walk(const std::string& root) {
  PathList list;
  std::string err;
  EXPECT_TRUE(getDirFiles(root, kIgnore, &list, &err)) << err;
  return ToStrings(list);
}

void MakeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

void MakeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

TEST(PathListTest, KeepsPathsInOrder) {
  PathList list;
  EXPECT_TRUE(list.empty());
  for (const char* p : {"a/b", "", "c", "a/b"}) list.push_back(p);
  EXPECT_EQ(ToStrings(list), (Strings{"a/b", "", "c", "a/b"}));
}

TEST(GetDirFilesTest, DepthFirstInByteOrder) {
  TempDir t;
  const std::string r = t.Sub("root");
  for (const char* f : {"B", "a/z", "a/Y", "a/m/1", "a.b", "a0", "_", "c/d/e/f"}) {
    WriteFile(r + "/" + f, f);
  }
  MakeDir(r + "/empty");
  EXPECT_EQ(Walk(r), (Strings{r + "/B", r + "/_", r + "/a/Y", r + "/a/m/1", r + "/a/z",
                              r + "/a.b", r + "/a0", r + "/c/d/e/f"}));
}

TEST(GetDirFilesTest, IgnoredDirectoriesAreNotEntered) {
  TempDir t;
  const std::string r = t.Sub("root");
  for (const char* f : {".git/config", ".svn/x", "sub/.repo/y", "sub/.gitignore", "sub/z", "zz"}) {
    WriteFile(r + "/" + f, "x");
  }
  EXPECT_EQ(Walk(r), (Strings{r + "/sub/.gitignore", r + "/sub/z", r + "/zz"}));
}

TEST(GetDirFilesTest, IgnoredFileEndsItsDirectory) {
  TempDir t;
  const std::string r = t.Sub("root");
  for (const char* f : {"d1/.a", "d1/.git", "d1/b", "d1/sub/x", "d2/c", "e"}) {
    WriteFile(r + "/" + f, "x");
  }
  EXPECT_EQ(Walk(r), (Strings{r + "/d1/.a", r + "/d2/c", r + "/e"}));
}

TEST(GetDirFilesTest, LinksAreNeitherListedNorFollowed) {
  TempDir t;
  const std::string r = t.Sub("root");
  WriteFile(r + "/f", "x");
  WriteFile(t.Sub("outside/g"), "x");
  MakeLink(r + "/f", r + "/to_file");
  MakeLink(t.Sub("outside"), r + "/to_dir");
  MakeLink("missing", r + "/dangling");
  EXPECT_EQ(Walk(r), Strings{r + "/f"});
}

TEST(GetDirFilesTest, RootLink) {
  TempDir t;
  WriteFile(t.Sub("real/x"), "x");
  WriteFile(t.Sub("real/d/y"), "x");
  MakeLink(t.Sub("real"), t.Sub("link"));
  EXPECT_EQ(Walk(t.Sub("link")), Strings{});
  EXPECT_EQ(Walk(t.Sub("link/")), (Strings{t.Sub("link/d/y"), t.Sub("link/x")}));
}

TEST(GetDirFilesTest, ChildrenOfAnUncleanRootAreCleaned) {
  TempDir t;
  WriteFile(t.Sub("root/d/x"), "x");
  WriteFile(t.Sub("root/y"), "x");
  for (const std::string& root : {t.Sub("./root"), t.Sub("root//"), t.Sub("root/./"),
                                  t.path() + "//root/d/.."}) {
    SCOPED_TRACE("root: " + root);
    EXPECT_EQ(Walk(root), (Strings{t.Sub("root/d/x"), t.Sub("root/y")}));
  }
}

TEST(GetDirFilesTest, RootThatIsAFileIsListedAsGiven) {
  TempDir t;
  WriteFile(t.Sub("f"), "x");
  const std::string root = t.path() + "//./f";
  EXPECT_EQ(Walk(root), Strings{root});
}

TEST(GetDirFilesTest, PipesAreListed) {
  TempDir t;
  const std::string r = t.Sub("root");
  MakeDir(r);
  ASSERT_EQ(::mkfifo((r + "/pipe").c_str(), 0644), 0);
  WriteFile(r + "/q", "x");
  EXPECT_EQ(Walk(r), (Strings{r + "/pipe", r + "/q"}));
}

TEST(GetDirFilesTest, UnreadableDirectoryEndsTheWalk) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any directory";
  TempDir t;
  const std::string r = t.Sub("root");
  WriteFile(r + "/a", "x");
  WriteFile(r + "/locked/b", "x");
  WriteFile(r + "/z", "x");
  ASSERT_EQ(::chmod((r + "/locked").c_str(), 0), 0);
  PathList list;
  std::string err;
  EXPECT_FALSE(getDirFiles(r, kIgnore, &list, &err));
  EXPECT_EQ(err, "open " + r + "/locked: permission denied");
}

TEST(GetDirFilesTest, MissingRoot) {
  TempDir t;
  PathList list;
  std::string err;
  EXPECT_FALSE(getDirFiles(t.Sub("nope"), kIgnore, &list, &err));
  EXPECT_EQ(err, "lstat " + t.Sub("nope") + ": no such file or directory");
  EXPECT_TRUE(list.empty());
}

TEST(ProcessorGetFilesTest, SingleFileIsListedUnchanged) {
  TempDir t;
  WriteFile(t.Sub("d/f.so"), "x");
  std::string err;
  Processor p;
  p.Config = &tessary::testing::BuiltInConfig();
  const std::string path = t.path() + "//d/./f.so";
  PathList list;
  bool walked = true;
  ASSERT_TRUE(p.getFiles(path, &list, &walked, &err)) << err;
  EXPECT_FALSE(walked);
  EXPECT_EQ(ToStrings(list), Strings{path});
}

TEST(ProcessorGetFilesTest, DirectoryIsWalkedWithTheConfiguredIgnoreList) {
  TempDir t;
  WriteFile(t.Sub("d/.git/x"), "x");
  WriteFile(t.Sub("d/y"), "x");
  std::string err;
  Processor p;
  p.Config = &tessary::testing::BuiltInConfig();
  PathList list;
  bool walked = false;
  ASSERT_TRUE(p.getFiles(t.Sub("d"), &list, &walked, &err)) << err;
  EXPECT_TRUE(walked);
  EXPECT_EQ(ToStrings(list), Strings{t.Sub("d/y")});
}

}  // namespace
}  // namespace tessary::business_cus
