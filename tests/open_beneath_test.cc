#include "base/open_beneath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/file.h"
#include "test_util.h"

namespace tessary::base {
namespace {

using tessary::testing::TempDir;
using tessary::testing::WriteFile;

// Both ways of opening below a directory, openat2 and one component after
// the other, open the same and fail the same: no link is followed, wherever
// it stands in the path.
TEST(OpenBeneathTest, FollowsNoLinkInAnyComponent) {
  TempDir t;
  WriteFile(t.Sub("root/a/b/f"), "inside");
  WriteFile(t.Sub("outside/b/f"), "outside");
  ASSERT_EQ(::symlink(t.Sub("outside").c_str(), t.Sub("root/abs").c_str()), 0);
  ASSERT_EQ(::symlink("a", t.Sub("root/rel").c_str()), 0);
  ASSERT_EQ(::symlink("b/f", t.Sub("root/a/to_f").c_str()), 0);
  File root(::open(t.Sub("root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root.valid());
  const std::string outside = t.Sub("outside/b/f");

  struct Case {
    const char* rel;
    int flags;
    int error;  // 0: opens
  };
  const std::vector<Case> cases = {
      {"a/b/f", O_RDONLY, 0},
      {"a/b", O_RDONLY | O_DIRECTORY, 0},
      {".", O_RDONLY | O_DIRECTORY, 0},
      {"abs/b/f", O_RDONLY, ELOOP},  // a link to outside, first
      {"rel/b/f", O_RDONLY, ELOOP},  // a link within, first
      {"rel", O_RDONLY | O_DIRECTORY, ENOTDIR},  // as open(2) says of a last link
      {"a/to_f", O_RDONLY, ELOOP},  // last
      {"a/b/f/x", O_RDONLY, ENOTDIR},
      {"a/missing/f", O_RDONLY, ENOENT},
      {"a/b/missing", O_RDONLY, ENOENT},
      {"a/b/f", O_RDONLY | O_DIRECTORY, ENOTDIR},
      // Paths that climb, or start elsewhere, are refused before any lookup.
      {"../outside/b/f", O_RDONLY, EXDEV},
      {"a/../../outside/b/f", O_RDONLY, EXDEV},
      {"a/b/..", O_RDONLY | O_DIRECTORY, EXDEV},
      {outside.c_str(), O_RDONLY, EXDEV},
      {"a/..b", O_RDONLY, ENOENT},  // a name that only starts with two dots
  };
  for (const Case& c : cases) {
    for (const bool by_components : {false, true}) {
      SCOPED_TRACE(std::string(c.rel) + (by_components ? " by components" : " by openat2"));
      errno = 0;
      File f(by_components ? OpenBeneathByComponents(root.fd(), c.rel, c.flags | O_CLOEXEC)
                           : OpenBeneath(root.fd(), c.rel, c.flags | O_CLOEXEC));
      if (c.error == 0) {
        EXPECT_TRUE(f.valid()) << std::strerror(errno);
      } else {
        EXPECT_FALSE(f.valid());
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
      }
      if (f.valid() && !(c.flags & O_DIRECTORY)) {
        char buf[16] = {};
        EXPECT_EQ(::read(f.fd(), buf, sizeof buf), 6);
        EXPECT_STREQ(buf, "inside");
      }
    }
  }
}

}  // namespace
}  // namespace tessary::base
