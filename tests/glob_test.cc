#include "base/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::base {
namespace {

bool Match(const std::string& pattern, const std::string& path) {
  Glob glob;
  std::string err;
  EXPECT_TRUE(Glob::Compile(pattern, &glob, &err)) << pattern << ": " << err;
  std::vector<std::string_view> parts;
  SplitPath(path, &parts);
  return glob.Matches(parts);
}

TEST(GlobTest, Matches) {
  struct Case {
    std::string pattern, path;
    bool want;
  };
  const std::vector<Case> cases = {
      // Without a '/': the last part, at any depth.
      {"proc", "proc", true},
      {"proc", "a/b/proc", true},
      {"proc", "proc/self", false},
      {"proc", "procs", false},
      {"*.o", "x/y.o", true},
      {"*.o", "y.o/z", false},
      {"*", "anything/at/all", true},
      {"**", "a/b", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "a\xc3\xa9" "c", true},  // one code point
      {"a?c", "a\xff" "c", true},      // one byte that starts none
      {"a??c", "a\xc3\xa9" "c", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"a**b", "aXXb", true},
      {"a**b", "aX/Xb", false},
      // With a '/': the whole path from the scan path.
      {"/proc", "proc", true},
      {"/proc", "a/proc", false},
      {"a/b", "a/b", true},
      {"a/b", "x/a/b", false},
      {"a/b", "a/b/c", false},
      {"a/*", "a/b", true},
      {"a/*", "a/b/c", false},
      {"a/**", "a", false},
      {"a/**", "a/b", true},
      {"a/**", "a/b/c", true},
      {"a/", "a", false},
      {"a/", "a/b/c", true},
      {"**/b", "b", true},
      {"**/b", "x/y/b", true},
      {"**/b", "x/b/y", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"**/t*/data", "src/tests/data", true},
      // Escapes: literal wildcards and backslashes.
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"a\\?", "a?", true},
      {"a\\?", "ab", false},
      {"a\\\\b", "a\\b", true},
      // Bytes that are not UTF-8 match themselves.
      {"\xff*", "\xff" "x", true},
      {"\xff*", "\xfe" "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Match(c.pattern, c.path), c.want) << c.pattern << " against " << c.path;
  }
}

TEST(GlobTest, NoPartsMatchNothing) {
  Glob glob;
  std::string err;
  ASSERT_TRUE(Glob::Compile("**", &glob, &err));
  EXPECT_FALSE(glob.Matches({}));
}

TEST(GlobTest, Refused) {
  struct Case {
    std::string pattern, err;
  };
  const std::vector<Case> cases = {
      {"", "an empty pattern"},
      {"/", "an empty pattern"},
      {"a\\", "a \\ at the end, with nothing to escape"},
      {"a//b", "an empty part between two slashes"},
      {"//a", "an empty part between two slashes"},
      {".", "a part \".\" never matches: paths have none"},
      {"a/../b", "a part \"..\" never matches: paths have none"},
      {"a/\\.", "a part \".\" never matches: paths have none"},
  };
  for (const Case& c : cases) {
    Glob glob;
    std::string err;
    EXPECT_FALSE(Glob::Compile(c.pattern, &glob, &err)) << c.pattern;
    EXPECT_EQ(err, c.err) << c.pattern;
  }
}

TEST(GlobTest, AnchoredByASlash) {
  Glob glob;
  std::string err;
  ASSERT_TRUE(Glob::Compile("a*", &glob, &err));
  EXPECT_FALSE(glob.anchored());
  ASSERT_TRUE(Glob::Compile("/a*", &glob, &err));
  EXPECT_TRUE(glob.anchored());
}

TEST(SplitPathTest, Parts) {
  std::vector<std::string_view> parts;
  SplitPath("a/b/c", &parts);
  EXPECT_EQ(parts, (std::vector<std::string_view>{"a", "b", "c"}));
  SplitPath("", &parts);
  EXPECT_TRUE(parts.empty());
}

}  // namespace
}  // namespace tessary::base
