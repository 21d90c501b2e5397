#include "base/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::base {
namespace {

struct Pair {
  std::string in;
  std::string want;
};

// A ".." cancels the component before it, stays when a relative path has none left, and is dropped
// at the root: "a/b/../../../c" loses b and a, then keeps one "..", giving "../c". Only a whole
// component counts, so "..a" stays.
TEST(PathTest, Clean) {
  const std::vector<Pair> cases = {
      {"", "."},           {".", "."},         {"a//b/", "a/b"},     {"./a", "a"},
      {"a/../..", ".."},   {"/..", "/"},       {"/../a", "/a"},      {"a/./b/..", "a"},
      {"../../x", "../../x"}, {"//a", "/a"},   {"/", "/"},           {"a/b/../../../c", "../c"},
      {"abc/def/..", "abc"},  {"..a/.b", "..a/.b"}, {"/a/b/../../..", "/"},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE("path: \"" + c.in + "\"");
    EXPECT_EQ(Clean(c.in), c.want);
  }
}

// The result is cleaned, and an empty part adds no separator: "" and "b" give "b", not "/b".
TEST(PathTest, Join) {
  struct Case {
    std::string dir, name, want;
  };
  const std::vector<Case> cases = {
      {"a", "b", "a/b"},        {"a/", "b", "a/b"},   {"a//", "/b/", "a/b"},
      {"", "b", "b"},           {"a", "", "a"},       {"./a", "../b", "b"},
      {"/", "x", "/x"},         {"root/.", "x", "root/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("dir: \"" + c.dir + "\" name: \"" + c.name + "\"");
    EXPECT_EQ(Join(c.dir, c.name), c.want);
  }
}

TEST(PathTest, Base) {
  const std::vector<Pair> cases = {
      {"", "."},         {"/", "/"}, {"///", "/"},        {"a/b/", "b"},
      {".git/", ".git"}, {"x", "x"}, {"/a/b.so", "b.so"},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE("path: \"" + c.in + "\"");
    EXPECT_EQ(Base(c.in), c.want);
  }
}

TEST(PathTest, Dir) {
  const std::vector<Pair> cases = {
      {"x", "."},     {"/", "/"}, {"/a", "/"}, {"a/b", "a"}, {"/usr/lib/b.so", "/usr/lib"},
      {"../a", ".."},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE("path: \"" + c.in + "\"");
    EXPECT_EQ(Dir(c.in), c.want);
  }
}

// Both paths must be rooted or both relative. From ".." to "x" fails too, as the way down needs
// the current directory's name, which the text lacks.
TEST(PathTest, Rel) {
  struct Case {
    std::string base, target;
    bool ok;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"src/", "src/lib/a.so", true, "lib/a.so"},
      {"src", "src", true, "."},
      {"./src/", "src", true, "."},
      {".", "a/b", true, "a/b"},
      {"/", "/a/b", true, "a/b"},
      {"..", "../x", true, "x"},
      {"a/b", "a/c/d", true, "../c/d"},
      {"a/b/c", "a", true, "../.."},
      {"/x/y", "/z", true, "../../z"},
      {"/a", "a", false, ""},
      {"a", "/a", false, ""},
      {"..", "x", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("base: \"" + c.base + "\" target: \"" + c.target + "\"");
    std::string out;
    ASSERT_EQ(Rel(c.base, c.target, &out), c.ok) << out;
    if (c.ok) {
      EXPECT_EQ(out, c.want);
    }
  }
}

// Only a dot in the last component counts, so "dir.d/file" has no suffix.
TEST(PathTest, Suffix) {
  const std::vector<Pair> cases = {
      {"a.tar.gz", "gz"}, {".bashrc", "bashrc"}, {"dir.d/file", ""}, {"x.", ""},
      {"noext", ""},      {"d/lib.SO", "SO"},    {"", ""},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE("path: \"" + c.in + "\"");
    EXPECT_EQ(Suffix(c.in), c.want);
  }
}

}  // namespace
}  // namespace tessary::base
