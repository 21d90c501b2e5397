// End-to-end runs as root writing the report and the cache beside a tree
// that another user owns: a place that user could turn elsewhere is refused
// before anything is scanned or written, and a file there that is not a
// cache is never replaced.

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace tessary::testing {
namespace {

using Strings = std::vector<std::string>;

constexpr uid_t kOwner = 65534;  // the tree's owner, who is not root

void Own(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), kOwner, kOwner), 0) << path;
}

void MakeDir(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// What a directory holds, and its files' bytes, to tell that nothing changed.
std::string Snapshot(const std::string& dir) {
  std::string s;
  for (const std::string& name : ListDir(dir)) {
    const std::string path = dir + "/" + name;
    s += name + "=" + (IsDir(path) ? std::string("<dir>") : ReadFile(path)) + "\n";
  }
  return s;
}

TEST(OutputPlace, AWayAnotherUserCouldTurnIsRefusedAndNothingWritten) {
  if (::geteuid() != 0) TESSARY_SKIP_UNLESS("root", "only root gives files to another user");
  TempDir tmp;
  const std::string t = tmp.path();
  // root's own directory, with a report and a file of its own.
  MakeDir(t + "/root", 0755);
  WriteFile(t + "/root/about_binary.json", "root's report");
  WriteFile(t + "/root/important.db", "root's data");
  // The tree scanned, its owner's, with links of theirs to root's directory.
  WriteFile(t + "/a/lib.so", "a library");
  ASSERT_EQ(::symlink((t + "/root").c_str(), (t + "/a/out").c_str()), 0);
  ASSERT_EQ(::symlink((t + "/root").c_str(), (t + "/a/link2").c_str()), 0);
  for (const char* p : {"/a", "/a/lib.so", "/a/out", "/a/link2"}) Own(t + p);
  // root's directory with a link of theirs in it, from when it was theirs.
  MakeDir(t + "/r", 0755);
  ASSERT_EQ(::symlink((t + "/root").c_str(), (t + "/r/l").c_str()), 0);
  Own(t + "/r/l");
  // A directory where anyone may make entries, and one they made early.
  MakeDir(t + "/stk", 01777);
  ASSERT_EQ(::symlink((t + "/root").c_str(), (t + "/stk/tessary").c_str()), 0);
  Own(t + "/stk/tessary");
  MakeDir(t + "/open", 0777);

  const std::string theirs = t + "/a is a directory owned by uid 65534";
  struct Case {
    std::string name;
    Strings args;  // after -path a
    std::string cwd;
    std::string refused;  // what the panic line says after "refused "
  };
  const std::vector<Case> cases = {
      {"report through their link", {"-out_path", "a/out"}, t, "out_path a/out: " + theirs},
      {"directories made through their link",
       {"-out_path", "a/link2/new/deeper"},
       t,
       "out_path a/link2/new/deeper: " + theirs},
      {"their link in root's directory",
       {"-out_path", "r/l"},
       t,
       "out_path r/l: " + t + "/r/l is a symbolic link owned by uid 65534"},
      {"a directory anyone may write",
       {"-out_path", "open/x"},
       t,
       "out_path open/x: " + t + "/open is a directory that others may write (mode 0777)"},
      {"their directory as the current one",
       {},
       t + "/a",
       "the current directory for the report: " + theirs},
      {"cache through their link",
       {"-cache", "a/link2/important.db"},
       t,
       "cache a/link2/important.db: " + theirs},
      {"cache through their link in a sticky directory",
       {"-cache", "stk/tessary/root.cache"},
       t,
       "cache stk/tessary/root.cache: " + t +
           "/stk/tessary is owned by uid 65534 in a directory that others may write"},
  };
  const std::string before = Snapshot(t + "/root") + Snapshot(t) + Snapshot(t + "/a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strings args = {"-path", c.cwd == t ? "a" : "."};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunTessary(args, c.cwd);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, kStart + "panic: refused " + c.refused + "\n");
    EXPECT_EQ(Snapshot(t + "/root") + Snapshot(t) + Snapshot(t + "/a"), before);
  }
}

TEST(OutputPlace, AFileThatIsNotACacheIsNeverReplaced) {
  TempDir tmp;
  WriteFile(tmp.Sub("t/lib.so"), "a library");
  WriteFile(tmp.Sub("notes.txt"), "my notes, not a cache");
  const RunResult r = RunTessary({"-path", "t", "-cache", "notes.txt"}, tmp.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(
      r.err,
      kStart + "panic: refused cache notes.txt: not a tessary cache, which is not replaced\n");
  EXPECT_EQ(ReadFile(tmp.Sub("notes.txt")), "my notes, not a cache");
  EXPECT_EQ(ListDir(tmp.path()), (Strings{"notes.txt", "t"}));
}

TEST(OutputPlace, ASharedStickyDirectoryServesWhatRootOwnsThere) {
  if (::geteuid() != 0) TESSARY_SKIP_UNLESS("root", "only root gives files to another user");
  TempDir tmp;
  const std::string stk = tmp.Sub("stk");
  MakeDir(stk, 01777);
  WriteFile(stk + "/t/lib.so", "a library");
  // A report name made beforehand by another user, open to all.
  WriteFile(stk + "/about_binary.json", "planted");
  Own(stk + "/about_binary.json");
  ASSERT_EQ(::chmod((stk + "/about_binary.json").c_str(), 0666), 0);
  const RunResult r = RunTessary({"-path", "t", "-cache", "c"}, stk);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(stk + "/about_binary.json"),
            BriefReport({GitHashObject(stk + "/t/lib.so")}));
  struct stat st;
  ASSERT_EQ(::stat((stk + "/about_binary.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // no write bits for others taken from theirs
}

}  // namespace
}  // namespace tessary::testing
