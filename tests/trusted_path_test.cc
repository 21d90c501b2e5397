#include "base/trusted_path.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_util.h"

namespace tessary::base {
namespace {

using testing::TempDir;
using testing::WriteFile;

constexpr uid_t kOther = 65534;

void Dir(const std::string& path, mode_t mode, uid_t uid = ::geteuid(), gid_t gid = ::getegid()) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void Link(const std::string& target, const std::string& path, uid_t uid = ::geteuid()) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
  ASSERT_EQ(::lchown(path.c_str(), uid, static_cast<gid_t>(-1)), 0) << path;
}

TEST(TrustedDirectory, RefusesWhatAnotherUserCouldTurnElsewhere) {
  const bool root = ::geteuid() == 0;
  TempDir tmp;
  const std::string t = tmp.path();
  // Beside the temporary directory: its own, 0700, and what it holds.
  Dir(t + "/mine", 0755);
  Dir(t + "/mine/sub", 0755);
  Dir(t + "/open", 0777);
  Dir(t + "/sticky", 01777);
  Dir(t + "/sticky/mine", 0755);
  Link(t + "/mine", t + "/to_mine");
  Link("../mine/sub", t + "/mine/rel");
  Link(t + "/open", t + "/to_open");
  if (root) {
    Dir(t + "/theirs", 0755, kOther, kOther);
    Dir(t + "/sticky/theirs", 0755, kOther, kOther);
    Link(t + "/mine", t + "/sticky/their_link", kOther);
    Link(t + "/mine", t + "/their_link", kOther);
    Link(t + "/mine", t + "/mine/their_link", kOther);
    // gid 0 has no member but root; the group of uid 65534 has it.
    Dir(t + "/root_group", 0775, 0, 0);
    Dir(t + "/other_group", 0775, 0, kOther);
  }
  struct Case {
    std::string dir;
    bool needs_root;
    std::string why;  // empty: trusted
  };
  const std::vector<Case> cases = {
      {t, false, ""},
      {t + "/mine/sub", false, ""},
      {t + "/mine/missing/and/deeper", false, ""},
      {t + "/to_mine/sub", false, ""},
      {t + "/mine/rel", false, ""},
      {t + "/mine/rel/..", false, ""},  // up from where the link led: mine
      {t + "/to_mine/../mine", false, ""},
      {t + "/mine/./sub/", false, ""},
      {t + "/open", false, t + "/open is a directory that others may write (mode 0777)"},
      {t + "/open/missing", false, t + "/open is a directory that others may write (mode 0777)"},
      {t + "/to_open/x", false, t + "/open is a directory that others may write (mode 0777)"},
      {t + "/sticky", false, ""},
      {t + "/sticky/mine", false, ""},
      {t + "/sticky/missing", false, ""},
      {t + "/mine/sub/file_not_dir", false, ""},
      {t + "/theirs", true, t + "/theirs is a directory owned by uid 65534"},
      {t + "/theirs/missing/deeper", true, t + "/theirs is a directory owned by uid 65534"},
      {t + "/sticky/theirs", true,
       t + "/sticky/theirs is owned by uid 65534 in a directory that others may write"},
      {t + "/sticky/their_link/sub", true,
       t + "/sticky/their_link is owned by uid 65534 in a directory that others may write"},
      {t + "/their_link", true, t + "/their_link is a symbolic link owned by uid 65534"},
      {t + "/mine/their_link/new", true,
       t + "/mine/their_link is a symbolic link owned by uid 65534"},
      {t + "/root_group", true, ""},
      {t + "/other_group", true,
       t + "/other_group is a directory that its group, gid 65534, may write (mode 0775)"},
  };
  WriteFile(t + "/mine/sub/file_not_dir", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    if (c.needs_root && !root) continue;
    std::string why;
    EXPECT_EQ(TrustedDirectory(c.dir, &why), c.why.empty());
    EXPECT_EQ(why, c.why);
  }
}

TEST(TrustedDirectory, ARelativePathIsTakenFromTheCurrentDirectory) {
  TempDir tmp;
  Dir(tmp.Sub("open"), 0777);
  Dir(tmp.Sub("open/mine"), 0755);
  std::vector<char> was(4096);
  ASSERT_NE(::getcwd(was.data(), was.size()), nullptr);
  ASSERT_EQ(::chdir(tmp.Sub("open/mine").c_str()), 0);
  std::string why_here, why_sub, why_up;
  const bool here = TrustedDirectory("", &why_here);
  const bool sub = TrustedDirectory("x/y", &why_sub);
  const bool up = TrustedDirectory("..", &why_up);
  ASSERT_EQ(::chdir(was.data()), 0);
  // Whoever may write open/ may put another directory in place of mine/.
  const std::string why = tmp.Sub("open") + " is a directory that others may write (mode 0777)";
  EXPECT_FALSE(here);
  EXPECT_EQ(why_here, why);
  EXPECT_FALSE(sub);
  EXPECT_EQ(why_sub, why);
  EXPECT_FALSE(up);
  EXPECT_EQ(why_up, why);
}

}  // namespace
}  // namespace tessary::base
