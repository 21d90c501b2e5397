// Allow files: what a path pattern matches, how lines are read, and the
// exact text of each refusal.
#include "report_tool/allow_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/hex.h"
#include "test_util.h"

namespace tessary::report_tool {
namespace {

// Tests the allow list from its smallest piece upwards: one pattern compiled and matched, one id
// parsed, a whole text read line by line, then a file on disk. The refusal texts build on each
// other in the same order. Compile gives a bare reason, ParseAllowList puts the line number and
// often the quoted pattern before it, and ReadAllowList leads with the file's path and line. The
// two ids below are shared, so that one id can be spelled in several ways and compared.
const std::string kA = "d6cee66e2b0e9fbafa79ad632b7dff76e6e482d2";
const std::string kB = "7951405f85a569efbacc12fccfee529ef1866602";

// A bad literal is only a non-fatal failure here, because gtest's ASSERT macros cannot be used in
// a function that returns a value. The hex in the message tells which call it was.
base::BlobId Id(const std::string& hex) {
  base::BlobId id;
  EXPECT_TRUE(base::BlobIdFromHex(hex, &id)) << hex;
  return id;
}

PathPattern Compiled(const std::string& text) {
  PathPattern p;
  std::string err;
  EXPECT_TRUE(PathPattern::Compile(text, &p, &err)) << text << ": " << err;
  return p;
}

TEST(PathPatternTest, Matches) {
  struct Case {
    std::string pattern;
    std::vector<std::string> match, no_match;
  };
  const std::vector<Case> cases = {
      // No '/': the last part, at any depth.
      {"*.apk", {"a.apk", "x/y/a.apk", ".apk", "a.b.apk"}, {"a.apk/x", "a.apks", "apk"}},
      {"libc.so.6", {"libc.so.6", "lib/libc.so.6"}, {"lib/libc.so.6.1", "xlibc.so.6"}},
      {"lib?.so", {"liba.so", "d/lib\xC3\xA9.so", "lib\xE4\xB8\xAD.so"},
       {"lib.so", "libab.so", "lib/.so"}},
      {"*", {"a", "a/b", ".hidden"}, {}},
      {"**", {"a", "a/b"}, {}},
      {"a**b", {"ab", "axxb", "d/ab"}, {"a/b"}},
      {".", {"."}, {"a", "./a"}},
      // A '/': the whole path from its first part.
      {"prebuilts/**", {"prebuilts/a", "prebuilts/a/b/c.so"},
       {"prebuilts", "x/prebuilts/a", "prebuilts2/a"}},
      {"prebuilts/", {"prebuilts/a", "prebuilts/a/b"}, {"prebuilts", "x/prebuilts/a"}},
      {"/libfoo.so", {"libfoo.so"}, {"lib/libfoo.so"}},
      {"lib/*.so", {"lib/a.so", "lib/.so"}, {"lib/a/b.so", "x/lib/a.so", "lib/a.so.1"}},
      {"**/lib/*.so", {"lib/a.so", "x/lib/a.so", "x/y/lib/a.so"}, {"lib/x/a.so", "xlib/a.so"}},
      {"a/**/b", {"a/b", "a/x/b", "a/x/y/b"}, {"a/b/c", "b", "a/xb"}},
      {"a/**/b/**/c", {"a/b/c", "a/x/b/y/c", "a/b/b/c", "a/b/x/b/c"}, {"a/c", "a/b/c/d"}},
      {"**/x", {"x", "a/x", "a/b/x"}, {"x/a", "ax"}},
      {"a/*/*", {"a/b/c"}, {"a/b", "a/b/c/d"}},
      {"*/*/", {"a/b/c", "a/b/c/d"}, {"a/b"}},
      {"*a*b*c*", {"abc", "xaxbxcx", "aabbcc"}, {"acb", "ab/c"}},
      {"*ab", {"aab", "abab"}, {"aba"}},
      // Escapes: literal wildcards and backslashes.
      {"\\*.so", {"*.so", "d/*.so"}, {"a.so"}},
      {"a\\?", {"a?"}, {"ab"}},
      {"back\\\\slash", {"back\\slash"}, {"backslash"}},
      {"a\\/b", {"a/b"}, {"x/a/b"}},
      // Bytes as they are: no case folding, U+FFFD as any other character.
      {"LIB*.so", {"LIBa.so"}, {"liba.so"}},
      {"lib\xEF\xBF\xBD.so", {"d/lib\xEF\xBF\xBD.so"}, {"d/lib?.so"}},
      // Members of archives. A name: the last, in any archive.
      {"*.so", {"a.deb//usr/lib/x.so", "a.tar//b.zip//x.so", "a.tar//../x.so"},
       {"x.so//usr/bin/ls", "a.deb//x.so/y"}},
      {"a.deb", {"a.deb", "d/a.deb"}, {"a.deb//x", "d/a.deb//x", "b.tar//a.debx"}},
      // Anchored, each segment from its first part.
      {"lib/*.so", {"lib/a.so"}, {"lib/a.so//x.so", "lib/x.tar//a.so", "x.tar//lib/a.so"}},
      {"a.deb//usr/bin/*", {"a.deb//usr/bin/ls"},
       {"a.deb", "d/a.deb//usr/bin/ls", "a.deb//x/usr/bin/ls", "a.deb//usr/bin/x//y",
        "a.deb/usr/bin/ls"}},
      {"*.deb//usr/bin/ls", {"a.deb//usr/bin/ls", "b.deb//usr/bin/ls"}, {"d/a.deb//usr/bin/ls"}},
      {"**/*.deb//usr/lib/*.so", {"a.deb//usr/lib/x.so", "d/e/a.deb//usr/lib/x.so"},
       {"a.deb//lib/x.so", "x.deb//usr/lib/y.so//z.so"}},
      {"a.tar//b.zip//x", {"a.tar//b.zip//x"}, {"a.tar//x", "a.tar//b.zip", "a.tar//c//b.zip//x"}},
      {"a\\//b", {"a//b"}, {"a/b"}},
      {"/a//b", {"a//b"}, {"d/a//b"}},
      // A "**" at a segment's edge reaches across archives.
      {"prebuilts/**", {"prebuilts/a.deb//x", "prebuilts/a/b.tar//c.zip//d/e.so"},
       {"prebuilts//x", "x/prebuilts/a.deb//y"}},
      {"prebuilts/", {"prebuilts/a.deb//x"}, {"prebuilts//x"}},
      {"**/*.so", {"a.deb//x.so", "a.deb//lib/x.so", "a.tar//b.zip//lib/x.so", "x.so"},
       {"a.so//x"}},
      {"a.deb//**", {"a.deb//x", "a.deb//usr/bin/ls", "a.deb//in.tar//x"},
       {"a.deb", "d/a.deb//x", "b.deb//x"}},
      {"a.deb//", {"a.deb//x", "a.deb//in.tar//x"}, {"a.deb"}},
      {"**/*.deb//**", {"a.deb//x", "d/a.deb//in.tar//x"}, {"a.deb", "a.tar//x"}},
      {"a.tar//**/*.so", {"a.tar//x.so", "a.tar//lib/x.so", "a.tar//b.zip//lib/x.so"},
       {"a.tar//x.so//y", "a.tar//lib/x.txt"}},
      {"a.tar//lib/**", {"a.tar//lib/x", "a.tar//lib/b.zip//y"},
       {"a.tar//lib", "a.tar//b.zip//lib/x"}},
      {"**//x", {"a//x", "a/b//c//x"}, {"x", "a//x/y"}},
      // Wildcards match a member named "..", which is written no other way.
      {"a.tar//*/x", {"a.tar//../x"}, {"a.tar//x"}},
      {"a.tar//.?", {"a.tar//.."}, {"a.tar//..x"}},
  };
  for (const Case& c : cases) {
    const PathPattern p = Compiled(c.pattern);
    for (const std::string& path : c.match) {
      EXPECT_TRUE(p.Matches(path)) << c.pattern << " should match " << path;
    }
    for (const std::string& path : c.no_match) {
      EXPECT_FALSE(p.Matches(path)) << c.pattern << " should not match " << path;
    }
  }
}

TEST(PathPatternTest, Refusals) {
  const std::string kDotDot =
      "a part \"..\" is not taken: a member named .. is matched by a wildcard, such as .?";
  struct Case {
    std::string pattern, err;
  };
  const std::vector<Case> cases = {
      {"", "an empty pattern"},
      {"/", "an empty pattern"},
      {"a\\", "a \\ at the end, with nothing to escape"},
      {"//a", "an empty part between two slashes"},
      {"/", "an empty pattern"},
      {"a///b", "an empty part between two slashes"},
      {"a\\///b", "an empty part between two slashes"},
      {"a////b", "an empty part between two slashes"},
      {"a/b///", "an empty part between two slashes"},
      {"a.deb//./x", "a part \".\" never matches: report paths have none"},
      {"../a.deb//x", "a part \"..\" never matches: report paths have none"},
      {"a.deb//x/..", kDotDot},
      {"a.deb//../x", kDotDot},
      {"a.deb//\\.\\./x", kDotDot},
      {"a.deb//b.zip//..", kDotDot},
      {"a.deb//x\\", "a \\ at the end, with nothing to escape"},
      {"./prebuilts/**", "a part \".\" never matches: report paths have none"},
      {"a/./b", "a part \".\" never matches: report paths have none"},
      {"/.", "a part \".\" never matches: report paths have none"},
      {"..", "a part \"..\" never matches: report paths have none"},
      {"a/../b", "a part \"..\" never matches: report paths have none"},
      {"a\xff", "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    PathPattern p;
    std::string err;
    EXPECT_FALSE(PathPattern::Compile(c.pattern, &p, &err)) << c.pattern;
    EXPECT_EQ(err, c.err) << c.pattern;
  }
}

TEST(AllowListTest, AnyIdSpelling) {
  const std::string upper = "D6CEE66E2B0E9FBAFA79AD632B7DFF76E6E482D2";
  // The hex digits may be in either case, but the prefix may not: "SWH:1:CNT:" is among the
  // refusals below.
  for (const std::string& text : {kA, upper, "gitoid:blob:sha1:" + kA, "swh:1:cnt:" + kA,
                                  "swh:1:cnt:" + upper}) {
    // A fresh id for each spelling, so that the result of the one before cannot pass for this
    // one's.
    base::BlobId id{};
    EXPECT_TRUE(ParseAnyId(text, &id)) << text;
    EXPECT_EQ(id, Id(kA)) << text;
  }
  // Blanks are not trimmed at this level, so " " before a good id is refused. The first element is
  // std::string() rather than "" because the loop deduces a single element type from the list.
  for (const std::string& text :
       {std::string(), kA.substr(1), kA + "0", "g" + kA.substr(1), "gitoid:blob:sha1:" + kA + "0",
        "gitoid:blob:sha256:" + kA, "swh:1:dir:" + kA, "SWH:1:CNT:" + kA, " " + kA}) {
    base::BlobId id{};
    EXPECT_FALSE(ParseAnyId(text, &id)) << text;
  }
}

TEST(AllowListTest, LinesCommentsAndEscapes) {
  const std::string text =
      "# the vendor's blobs\n"
      "\n"
      "   \t\n"
      "prebuilts/**\n"
      "  *.apk  # apps, checked elsewhere\r\n"
      "gitoid:blob:sha1:" + kA + "\t# libfoo 1.2\n"
      "swh:1:cnt:" + kB + "\n"
      + kA + "\n"                       // twice: once in the list
      "lib#2.so\n"                      // a '#' that follows no blank is kept
      "Program Files/*.dll\n"           // blanks inside are kept
      "trailing\\ \n"                   // an escaped blank at the end is kept
      "\\#hash.so\n"
      "\\" + kB + "\n"                  // forty hex digits as a name
      "no-final-line-feed";
  AllowList list;
  std::string err;
  ASSERT_TRUE(ParseAllowList(text, &list, &err)) << err;
  std::vector<base::BlobId> ids = {Id(kA), Id(kB)};
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(list.ids.size(), 2u);
  EXPECT_EQ(list.ids[0], ids[0]);
  EXPECT_EQ(list.ids[1], ids[1]);
  ASSERT_EQ(list.patterns.size(), 8u);
  const std::vector<std::string> matched = {"prebuilts/x.so", "a/b.apk",   "lib#2.so",
                                            "Program Files/a.dll", "trailing ", "#hash.so",
                                            "d/" + kB,             "no-final-line-feed"};
  for (size_t i = 0; i < matched.size(); ++i) {
    EXPECT_TRUE(list.patterns[i].pattern.Matches(matched[i])) << i << ": " << matched[i];
    for (size_t j = 0; j < matched.size(); ++j) {
      if (j == i) continue;
      EXPECT_FALSE(list.patterns[i].pattern.Matches(matched[j])) << i << " vs " << matched[j];
    }
  }
  // A second file adds to the first.
  ASSERT_TRUE(ParseAllowList("ffffffffffffffffffffffffffffffffffffffff\n", &list, &err)) << err;
  EXPECT_EQ(list.ids.size(), 3u);
  uint32_t reason = 0;
  EXPECT_TRUE(list.ids.Find(Id(std::string(40, 'f')), &reason));
  EXPECT_FALSE(list.ids.Find(Id(std::string(40, '0')), &reason));
  EXPECT_TRUE(ParseAllowList("", &list, &err));
}

TEST(AllowListTest, ReasonsFollowAHash) {
  const std::string text =
      "# a comment, no entry: no reason\n"
      "prebuilts/**  #  vendor blobs, see NOTICE  \n"
      "*.apk\n"
      "lib#2.so # the second \\# stays\n"
      "tools/* #\n"                       // an empty reason is none
      + kA + " # libfoo 1.2\n"
      + kA + "\n"                          // the same id: its first reason stays
      + kB + "\n"
      "swh:1:cnt:" + kB + "\t# later\n";  // given a reason on a later line
  AllowList list;
  std::string err;
  ASSERT_TRUE(ParseAllowList(text, &list, &err)) << err;
  EXPECT_EQ(list.reasons, (std::vector<std::string>{"vendor blobs, see NOTICE",
                                                    "the second \\# stays", "libfoo 1.2",
                                                    "later"}));
  ASSERT_EQ(list.patterns.size(), 4u);
  EXPECT_EQ(list.patterns[0].reason, 0u);
  EXPECT_EQ(list.patterns[1].reason, kNoReason);
  EXPECT_EQ(list.patterns[2].reason, 1u);
  EXPECT_TRUE(list.patterns[2].pattern.Matches("lib#2.so"));
  EXPECT_EQ(list.patterns[3].reason, kNoReason);
  uint32_t reason = 0;
  ASSERT_TRUE(list.ids.Find(Id(kA), &reason));
  EXPECT_EQ(reason, 2u);
  ASSERT_TRUE(list.ids.Find(Id(kB), &reason));
  EXPECT_EQ(reason, 3u);
}

TEST(AllowListTest, Sha256Ids) {
  const std::string a(64, 'a'), b = std::string(63, '0') + "B", c(64, 'c'), d(64, 'd');
  const std::string e(64, 'e'), f(64, 'f');
  const auto digest = [](const std::string& hex) {
    Sha256 out;
    Sha256Kind kind;
    EXPECT_TRUE(ParseSha256Id(hex, &out, &kind)) << hex;
    return out;
  };
  const std::string text = "gitoid:blob:sha256:" + a + " # a blob\n" + b +
                           "\n"
                           // lines of SHA256SUMS files, whatever their names hold
                           + c + "  lib/libc.so # not a reason\n" + d + " *bin\\ary\n" +
                           "\\" + e + "  new\\nline\n" + f + "  # a reason\n";
  AllowList list;
  std::string err;
  ASSERT_TRUE(ParseAllowList(text, &list, &err)) << err;
  EXPECT_TRUE(list.patterns.empty());
  EXPECT_EQ(list.reasons, (std::vector<std::string>{"a blob", "a reason"}));
  uint32_t reason = 0;
  ASSERT_EQ(list.gitoids_sha256.size(), 1u);
  ASSERT_TRUE(list.gitoids_sha256.Find(digest(a), &reason));
  EXPECT_EQ(reason, 0u);
  EXPECT_FALSE(list.sha256s.Find(digest(a), &reason));
  ASSERT_EQ(list.sha256s.size(), 5u);
  for (const std::string& hex : {b, c, d, e}) {
    ASSERT_TRUE(list.sha256s.Find(digest(hex), &reason)) << hex;
    EXPECT_EQ(reason, kNoReason) << hex;
  }
  ASSERT_TRUE(list.sha256s.Find(digest(f), &reason));
  EXPECT_EQ(reason, 1u);
  // Not ids: the wrong length, a digit that is not hex, a name alone.
  for (const std::string& t :
       {a.substr(1), "gitoid:blob:sha256:" + a + "0", "g" + a.substr(1), "sha256:" + a}) {
    Sha256 out;
    Sha256Kind kind;
    EXPECT_FALSE(ParseSha256Id(t, &out, &kind)) << t;
  }
  ASSERT_TRUE(ParseAllowList(a + "  \n\\" + a + "\n", &list, &err)) << err;
  EXPECT_EQ(list.patterns.size(), 1u);  // escaped, a name
}

TEST(AllowListTest, RefusalsSayTheLine) {
  struct Case {
    std::string text, err;
  };
  const std::vector<Case> cases = {
      {"a\n\nswh:1:cnt:abc\n", "line 3: \"swh:1:cnt:abc\" is not an id of a file "
                               "(gitoid:blob:sha1: or swh:1:cnt: and 40 hex digits, "
                               "or gitoid:blob:sha256: and 64)"},
      {"gitoid:blob:sha256:" + kA, "line 1: \"gitoid:blob:sha256:" + kA +
                                       "\" is not an id of a file (gitoid:blob:sha1: or "
                                       "swh:1:cnt: and 40 hex digits, or gitoid:blob:sha256: "
                                       "and 64)"},
      {"ok\nbad\\", "line 2: a \\ at the end of the line, with nothing to escape"},
      {"# fine\nlib/\xff.so\n", "line 2: not valid UTF-8"},
      {"a///b\n", "line 1: \"a///b\": an empty part between two slashes"},
      {"./x\n", "line 1: \"./x\": a part \".\" never matches: report paths have none"},
      {"/ # the root\n", "line 1: \"/\": an empty pattern"},
      {"x\ttab////\n", "line 1: \"x\\ttab////\": an empty part between two slashes"},
  };
  for (const Case& c : cases) {
    AllowList list;
    std::string err;
    EXPECT_FALSE(ParseAllowList(c.text, &list, &err)) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
  }
}

TEST(AllowListTest, ReadFromAFile) {
  testing::TempDir dir;
  testing::WriteFile(dir.Sub("allow"), "*.so\n" + kA + "\nswh:1:cnt:x\n");
  AllowList list;
  std::string err;
  EXPECT_FALSE(ReadAllowList(dir.Sub("allow"), &list, &err));
  EXPECT_EQ(err, dir.Sub("allow") + ":3: \"swh:1:cnt:x\" is not an id of a file "
                                    "(gitoid:blob:sha1: or swh:1:cnt: and 40 hex digits, "
                                    "or gitoid:blob:sha256: and 64)");
  EXPECT_FALSE(ReadAllowList(dir.Sub("missing"), &list, &err));
  EXPECT_EQ(err, "open " + dir.Sub("missing") + ": no such file or directory");
  EXPECT_FALSE(ReadAllowList(dir.path(), &list, &err));
  EXPECT_EQ(err, "read " + dir.path() + ": is a directory");
  testing::WriteFile(dir.Sub("good"), "*.so\n" + kA + "\n");
  list = AllowList();
  ASSERT_TRUE(ReadAllowList(dir.Sub("good"), &list, &err)) << err;
  ASSERT_EQ(list.ids.size(), 1u);
  EXPECT_EQ(list.ids[0], Id(kA));
  EXPECT_EQ(list.patterns.size(), 1u);
}

}  // namespace
}  // namespace tessary::report_tool
