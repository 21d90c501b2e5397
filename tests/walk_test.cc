// The walk that lists a scan path: what it lists and in which order, run
// through the scanner's scheduler, and the same for the serial walk in
// order that it is checked against.
#include "business_cus/walk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "business_cus/order_key.h"
#include "business_cus/processor.h"
#include "listing.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::TempDir;
using tessary::testing::WriteFile;
using Strings = std::vector<std::string>;

Processor Scanner() {
  return Processor{{"", "", 8000, true}, &tessary::testing::BuiltInConfig()};
}

// The target is stored as written and need not exist. A relative one is resolved from the
// directory that holds the link, not from the working directory.
void MakeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// A deep anchor is opened again from its own anchor while it is needed,
// and only while it is the directory it was: one put in its place is taken
// for it gone.
TEST(AnchorDirTest, ReopenedOnlyWhileTheSameDirectory) {
  TempDir t;
  WriteFile(t.Sub("root/d/e/f"), "x");
  base::File root(::open(t.Sub("root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root.valid());
  const Anchor top = std::make_shared<const AnchorDir>(std::move(root));
  struct stat st;
  ASSERT_EQ(::stat(t.Sub("root/d/e").c_str(), &st), 0);
  const Anchor deep = std::make_shared<const AnchorDir>(top, "d/e", st);
  {
    const AnchorLease lease(*deep);
    ASSERT_GE(lease.fd(), 0);
    struct stat f;
    EXPECT_EQ(::fstatat(lease.fd(), "f", &f, AT_SYMLINK_NOFOLLOW), 0);
  }
  ASSERT_EQ(::rename(t.Sub("root/d").c_str(), t.Sub("root/old").c_str()), 0);
  WriteFile(t.Sub("root/d/e/f"), "y");
  // Kept open while not in use, it is still the directory it was...
  {
    const AnchorLease lease(*deep);
    ASSERT_GE(lease.fd(), 0);
    struct stat now;
    ASSERT_EQ(::fstat(lease.fd(), &now), 0);
    EXPECT_EQ(now.st_ino, st.st_ino);
  }
  // ...and once closed, opened again by its path it is not.
  std::vector<Anchor> others;
  for (int i = 0; i < static_cast<int>(kOpenAnchors) + 1; ++i) {
    const std::string name = "o" + std::to_string(i);
    ASSERT_EQ(::mkdir(t.Sub("root/" + name).c_str(), 0755), 0);
    struct stat o;
    ASSERT_EQ(::stat(t.Sub("root/" + name).c_str(), &o), 0);
    others.push_back(std::make_shared<const AnchorDir>(top, name, o));
    const AnchorLease lease(*others.back());
    ASSERT_GE(lease.fd(), 0);
  }
  const AnchorLease lease(*deep);
  EXPECT_EQ(lease.fd(), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(ProcessorGetFilesTest, SingleFileIsListedUnchangedAndFollowed) {
  TempDir t;
  WriteFile(t.Sub("d/f.so"), "x");
  MakeLink(t.Sub("d/f.so"), t.Sub("link.so"));
  for (const std::string& path : {t.path() + "//d/./f.so", t.Sub("link.so")}) {
    SCOPED_TRACE(path);
    FileList list(tessary::testing::BuiltInRules());
    ScanError err;
    ASSERT_TRUE(Scanner().getFiles(path, &list, &err)) << err.text;
    EXPECT_TRUE(list.directories().empty());
    ASSERT_EQ(list.batches().size(), 1u);
    EXPECT_FALSE(list.batches()[0].dir->nofollow) << "the scan path itself is followed";
    EXPECT_EQ(tessary::testing::ListedPaths(Scanner(), path, 1), Strings{path});
  }
}

TEST(ProcessorGetFilesTest, DirectoryIsWalkedWithTheConfiguredIgnoreList) {
  TempDir t;
  WriteFile(t.Sub("d/.git/x"), "x");
  WriteFile(t.Sub("d/y"), "x");
  FileList list(tessary::testing::BuiltInRules());
  ScanError err;
  ASSERT_TRUE(Scanner().getFiles(t.Sub("d"), &list, &err)) << err.text;
  EXPECT_EQ(list.directories().size(), 1u);
  // A scan path that cannot be examined is not a walk error.
  EXPECT_FALSE(Scanner().getFiles(t.Sub("nope"), &list, &err));
  EXPECT_EQ(err.text, "stat " + t.Sub("nope") + ": no such file or directory");
  EXPECT_FALSE(err.walk);
  EXPECT_EQ(tessary::testing::ListedPaths(Scanner(), t.Sub("d"), 2), Strings{t.Sub("d/y")});
}

}  // namespace
}  // namespace tessary::business_cus
