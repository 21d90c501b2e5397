// Processor::getDirFiles, the walk of a directory: what it lists and in
// which order, run through the scanner's scheduler, and the same for the
// serial walk in order that it is checked against.
#include "business_cus/processor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "business_cus/order_key.h"
#include "business_cus/walk.h"
#include "listing.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::TempDir;
using tessary::testing::WriteFile;
using Strings = std::vector<std::string>;

const std::set<std::string> kIgnore = {".git", ".svn", ".repo"};

Processor Scanner() {
  return Processor{{"", "", 8000, true}, &tessary::testing::BuiltInConfig()};
}

// What the scanner lists for `root`, with one worker and with several; the
// serial walk must list the same.
Strings Walk(const std::string& root) {
  const Strings one = tessary::testing::ListedPaths(Scanner(), root, 1);
  EXPECT_EQ(tessary::testing::ListedPaths(Scanner(), root, 7), one) << "with 7 workers";
  Strings serial;
  std::string err;
  EXPECT_TRUE(tessary::testing::ReferenceWalk(root, kIgnore, &serial, &err)) << err;
  EXPECT_EQ(serial, one) << "the serial walk";
  return one;
}

void MakeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

void MakeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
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

// A file or link with an ignored name, such as the .git file of a submodule
// or a worktree, is itself not listed; its siblings are.
TEST(GetDirFilesTest, IgnoredFileHidesNothingElse) {
  TempDir t;
  const std::string r = t.Sub("root");
  for (const char* f : {"d1/.a", "d1/.git", "d1/b", "d1/sub/x", "d2/c", "d2/.svn/x", "e"}) {
    WriteFile(r + "/" + f, "x");
  }
  MakeLink("../d2", r + "/d2/.repo");
  EXPECT_EQ(Walk(r), (Strings{r + "/d1/.a", r + "/d1/b", r + "/d1/sub/x", r + "/d2/c", r + "/e"}));
}

TEST(GetDirFilesTest, IgnoredNameAsTheRootListsNothing) {
  TempDir t;
  for (const char* f : {"w/.git/objects/x.so", "w/.git/HEAD", "w/.svn/entries"}) {
    WriteFile(t.Sub(f), "x");
  }
  for (const char* root : {"w/.git", "w/.git/", "w/.svn"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(Walk(t.Sub(root)), Strings{});
  }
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

// The scan path alone is followed when it is a link (as /bin is on a merged
// /usr), its children named below the path as given; links below it are not.
TEST(GetDirFilesTest, RootLinkIsFollowed) {
  TempDir t;
  WriteFile(t.Sub("real/x"), "x");
  WriteFile(t.Sub("real/d/y"), "x");
  WriteFile(t.Sub("other/z"), "x");
  MakeLink(t.Sub("other"), t.Sub("real/d/to_other"));
  MakeLink(t.Sub("real"), t.Sub("link"));
  MakeLink("link", t.Sub("link2"));
  for (const char* root : {"link", "link/", "link2"}) {
    SCOPED_TRACE(root);
    const std::string named = base::Clean(t.Sub(root));
    EXPECT_EQ(Walk(t.Sub(root)), (Strings{named + "/d/y", named + "/x"}));
  }
  // A link to a file is listed as the file it names.
  MakeLink(t.Sub("real/x"), t.Sub("to_x"));
  EXPECT_EQ(Walk(t.Sub("to_x")), Strings{t.Sub("to_x")});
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
  FileList list(tessary::testing::BuiltInRules());
  ScanError err;
  ASSERT_TRUE(Scanner().getDirFiles(root, &list, &err)) << err.text;
  ASSERT_EQ(list.batches().size(), 1u);
  EXPECT_TRUE(list.batches()[0].dir->nofollow) << "a root found by lstat is not followed";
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
  if (::geteuid() == 0) TESSARY_SKIP_UNLESS("unprivileged", "root reads any directory");
  TempDir t;
  const std::string r = t.Sub("root");
  WriteFile(r + "/a", "x");
  WriteFile(r + "/locked/b", "x");
  WriteFile(r + "/z", "x");
  ASSERT_EQ(::chmod((r + "/locked").c_str(), 0), 0);
  const std::string err = "open " + r + "/locked: permission denied";
  ScanError failure;
  tessary::testing::ListedPaths(Scanner(), r, 3, &failure);
  EXPECT_EQ(failure.text, err);
  EXPECT_TRUE(failure.walk);
  Strings list;
  std::string got;
  EXPECT_FALSE(tessary::testing::ReferenceWalk(r, kIgnore, &list, &got));
  EXPECT_EQ(got, err);
}

// Directories listed and then gone when the walk comes to them: removed,
// or replaced by a link or a file. Each is passed over, said in the
// document's skipped list in list order, and the walk goes on.
TEST(GetDirFilesTest, DirectoriesGoneWhenReadArePassedOver) {
  TempDir t;
  WriteFile(t.Sub("root/a/f.so"), "a");
  WriteFile(t.Sub("root/file"), "x");
  WriteFile(t.Sub("root/z/g.so"), "z");
  WriteFile(t.Sub("elsewhere/h.so"), "h");
  MakeLink(t.Sub("elsewhere"), t.Sub("root/link"));
  const std::string r = t.Sub("root");
  FileList list(tessary::testing::BuiltInRules());
  base::File root(::open(r.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root.valid());
  const Anchor anchor = std::make_shared<const AnchorDir>(std::move(root));
  // As a read of the root would have listed them, when all were directories.
  const Strings names = {"a", "file", "gone", "link", "z"};
  for (size_t i = names.size(); i-- > 0;) {
    const std::string path = r + "/" + names[i];
    list.AddDirectory({anchor, names[i], path, path, KeyOf("", static_cast<uint32_t>(i))});
  }
  Processor p = Scanner();
  p.Options.Path = r;
  ReportDocument doc = p.getBinaryData(std::move(list));
  ScanError err;
  const std::string text = tessary::testing::WrittenReport(&doc, &err);
  EXPECT_EQ(err.text, "");
  EXPECT_EQ(text, tessary::testing::BriefReport({tessary::testing::GitHashObject(r + "/a/f.so"),
                                                 tessary::testing::GitHashObject(r + "/z/g.so")}));
  EXPECT_EQ(doc.skipped, (Strings{"open " + r + "/file: not a directory",
                                  "open " + r + "/gone: no such file or directory",
                                  "open " + r + "/link: not a directory"}));
  EXPECT_EQ(doc.skipped_dirs, 3u);
}


// What the scan writes itself is not listed, in the directory it is
// written to however the paths name it: the report's temporaries, the
// cache and its temporaries. An earlier report is a file like any other,
// and so are names alike in other directories.
TEST(GetDirFilesTest, FilesTheScanWritesAreNotListed) {
  TempDir t;
  const std::string r = t.Sub("root");
  const Strings kept = {r + "/.about_binary.json.0123456789ab.tmp.so",
                        r + "/a",
                        r + "/about_binary.json",
                        r + "/c/.about_binary.json.0123456789ab.tmp",
                        r + "/c/scan.cache",
                        r + "/out/.about_binary.json.0123456789AB.tmp",
                        r + "/out/about_binary.json",
                        r + "/out/x.so"};
  for (const std::string& f : kept) WriteFile(f, "x");
  for (const char* f : {"out/.about_binary.json.0123456789ab.tmp", "scan.cache",
                        ".scan.cache.00000000ffff.tmp"}) {
    WriteFile(r + "/" + f, "x");
  }
  MakeLink("root/out", t.Sub("to_out"));
  Processor p = Scanner();
  p.Options.OutPath = t.Sub("to_out/../to_out");
  p.Options.Cache = "scan.cache";
  ASSERT_EQ(::chdir(r.c_str()), 0);
  struct Back {
    ~Back() { ::chdir("/"); }
  } back;
  EXPECT_EQ(tessary::testing::ListedPaths(p, r, 3), kept);
  EXPECT_EQ(tessary::testing::ListedPaths(p, ".", 3).size(), kept.size());
  // The cache given as the scan path, by any name, is not listed either.
  EXPECT_EQ(tessary::testing::ListedPaths(p, r + "/scan.cache", 1), Strings{});
  MakeLink(r + "/scan.cache", t.Sub("to_cache"));
  EXPECT_EQ(tessary::testing::ListedPaths(p, t.Sub("to_cache"), 1), Strings{});
  EXPECT_EQ(tessary::testing::ListedPaths(p, r + "/about_binary.json", 1),
            Strings{r + "/about_binary.json"});
}

TEST(GetDirFilesTest, MissingRoot) {
  TempDir t;
  const std::string err = "lstat " + t.Sub("nope") + ": no such file or directory";
  FileList files(tessary::testing::BuiltInRules());
  ScanError failure;
  EXPECT_FALSE(Scanner().getDirFiles(t.Sub("nope"), &files, &failure));
  EXPECT_EQ(failure.text, err);
  EXPECT_TRUE(failure.walk);
  Strings list;
  std::string got;
  EXPECT_FALSE(tessary::testing::ReferenceWalk(t.Sub("nope"), kIgnore, &list, &got));
  EXPECT_EQ(got, err);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace tessary::business_cus
