// Checking reports against allow lists: which entries are unexpected, which
// allowed with a reason, and the text output byte for byte.
#include "report_tool/check.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "report_fixtures.h"

namespace tessary::report_tool {
namespace {

// Checks reports against allow lists in two steps: Unexpected gives the indexes of the entries
// that no id or pattern allows, and the formatters turn a report and such indexes into text or a
// SARIF log. The formatter tests pass indexes by hand, so they do not depend on the matching. This
// helper parses an allow list and records a failure if the text is refused, but the test goes on
// with whatever the list then holds. The last test ties WriteSarif, which hands out pieces, to
// FormatSarif, which returns one string.
AllowList List(const std::string& text) {
  AllowList list;
  std::string err;
  EXPECT_TRUE(ParseAllowList(text, &list, &err)) << err;
  return list;
}

TEST(CheckTest, AnEntryIsAllowedByItsIdOrItsPath) {
  const Report r = Detailed({{"app/a.apk", '1'},
                             {"lib/libc.so.6", '2'},
                             {"prebuilts/arm/libx.so", '3'},
                             {"tools/t", '4'},
                             {"tools/u", '2'},
                             {"lib/\xEF\xBF\xBD.so", '5'},
                             {"lib/\xEF\xBF\xBD.so", '6'}});
  struct Case {
    std::string allow;
    std::vector<uint32_t> unexpected;
  };
  const std::vector<Case> cases = {
      {"", {0, 1, 2, 3, 4, 5, 6}},
      {"# nothing but a comment\n", {0, 1, 2, 3, 4, 5, 6}},
      {"*.apk\nprebuilts/**\n", {1, 3, 4, 5, 6}},
      // An id allows every entry that has it.
      {"swh:1:cnt:" + H('2') + "\n", {0, 2, 3, 5, 6}},
      {"tools/*\n" + H('5') + "\n", {0, 1, 2, 6}},
      {"**\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckReport(r, List(c.allow)).unexpected, c.unexpected) << c.allow;
  }
  // Brief: ids only, whatever the patterns.
  const Report b = Brief("123");
  EXPECT_EQ(CheckReport(b, List("**\n" + H('2') + "\n")).unexpected,
            (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(CheckReport(Detailed({}), List("")).unexpected, std::vector<uint32_t>{});
}

TEST(CheckTest, MembersOfArchivesByTheirPaths) {
  const Report r = Detailed({{"pool/a.deb", '1'},
                             {"pool/a.deb//usr/bin/ls", '2'},
                             {"pool/a.deb//usr/lib/libz.so.1", '3'},
                             {"vendor/blobs.tar//fw/x.bin", '4'},
                             {"vendor/blobs.tar//in.zip//lib/y.so", '5'},
                             {"app.apk//lib/arm64/libapp.so", '6'}});
  struct Case {
    std::string allow;
    std::vector<uint32_t> unexpected;
  };
  const std::vector<Case> cases = {
      // A name at any depth, in any archive; the archive's name alone
      // allows the archive, not what it holds.
      {"*.so*\na.deb\n", {1, 3}},
      // A "**" at the end reaches into the archives below.
      {"vendor/**\npool/**\n", {5}},
      {"pool/*.deb//usr/bin/*\n**/*.apk//**\n", {0, 2, 3, 4}},
      {"vendor/blobs.tar//**/*.so\n", {0, 1, 2, 3, 5}},
      {"**\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckReport(r, List(c.allow)).unexpected, c.unexpected) << c.allow;
  }
}

TEST(CheckTest, AnEntryTakesTheReasonOfTheFirstLineWithOne) {
  const Report r = Detailed({{"app/a.apk", '1'},
                             {"lib/libc.so.6", '2'},
                             {"prebuilts/arm/libx.so", '3'},
                             {"tools/t", '4'}});
  using A = CheckResult::Allowed;
  struct Case {
    std::string allow;
    std::vector<uint32_t> unexpected;
    std::vector<A> allowed;
  };
  const std::vector<Case> cases = {
      {"*.apk # apps\n**/*.so* # libraries\n", {3}, {{0, 0}, {1, 1}, {2, 1}}},
      // Allowed silently first, a later line with a reason still gives one.
      {"prebuilts/**\n*.so # libraries\ntools/**\n", {0, 1}, {{2, 0}}},
      // Ids before patterns, whatever the order of the lines.
      {"** # all\n" + H('3') + " # this one\n", {}, {{0, 0}, {1, 0}, {2, 1}, {3, 0}}},
      {H('4') + "\n**\n", {}, {}},
      {"tools/* #\n", {0, 1, 2}, {}},
  };
  for (const Case& c : cases) {
    const CheckResult found = CheckReport(r, List(c.allow));
    EXPECT_EQ(found.unexpected, c.unexpected) << c.allow;
    EXPECT_EQ(found.allowed, c.allowed) << c.allow;
  }
}

// A report of `entries` whose digests are made of their id digit: the
// gitoid's bytes 0xN1 and the content's 0xN2.
Report WithDigests(const std::vector<std::pair<std::string, char>>& entries) {
  Report r = Detailed(entries);
  for (const auto& [path, c] : entries) {
    Report::Digests d;
    const auto byte = [c = c](int low) { return static_cast<uint8_t>((c - '0') << 4 | low); };
    d.gitoid_sha256.fill(byte(1));
    d.sha256.fill(byte(2));
    r.digests.push_back(d);
  }
  return r;
}

std::string Repeat(std::string_view two, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += two;
  return out;
}

TEST(CheckTest, Sha256IdsAreComparedWithTheDigests) {
  const Report r = WithDigests({{"a.so", '1'}, {"b.so", '2'}, {"c.so", '3'}, {"d.so", '4'}});
  const std::string text = "gitoid:blob:sha256:" + Repeat("11", 32) + "\n" +
                           Repeat("22", 32) + "  b.so\n" +
                           // each kind with the other's digest: no match
                           "gitoid:blob:sha256:" + Repeat("32", 32) + "\n" +
                           Repeat("41", 32) + " # not the content's\n";
  const AllowList allow = List(text);
  EXPECT_EQ(CheckReport(r, allow).unexpected, (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(WhyNotChecked(r, "r.json", allow, true), "");
  // Without digests: refused, unless there is nothing to compare.
  const Report plain = Detailed({{"a.so", '1'}});
  const std::string no_digests =
      "r.json has no digests to compare the allow files' SHA-256 ids with: scan with -digests";
  EXPECT_EQ(WhyNotChecked(plain, "r.json", allow, false), no_digests);
  EXPECT_EQ(WhyNotChecked(Brief("1"), "r.json", allow, false), no_digests);
  EXPECT_EQ(WhyNotChecked(Detailed({}), "r.json", allow, false), "");
  EXPECT_EQ(WhyNotChecked(plain, "r.json", List("*.so\n" + H('1') + "\n"), false), "");
}

TEST(CheckTest, ABriefReportHasNoSarifLog) {
  const AllowList allow = List("");
  EXPECT_EQ(WhyNotChecked(Brief("1"), "b.json", allow, true),
            "b.json is a brief report, without the paths a SARIF log locates its results by: "
            "use --format text, or scan with -brief=false");
  EXPECT_EQ(WhyNotChecked(Brief("1"), "b.json", allow, false), "");
  EXPECT_EQ(WhyNotChecked(Detailed({}), "b.json", allow, true), "");
}

TEST(CheckTest, TextIsALineForEachUnexpectedEntry) {
  const Report r = Detailed({{"lib/a.so", '1'}, {"lib/tab\there.so", '2'}, {"ok.so", '3'}});
  // Id and path are separated by a tab, so a path that holds a tab is quoted and escaped.
  // Otherwise a reader that splits the line would cut it in the wrong place.
  EXPECT_EQ(FormatCheckText(r, {0, 1}),
            H('1') + "\tlib/a.so\n" + H('2') + "\t\"lib/tab\\there.so\"\n");
  EXPECT_EQ(FormatCheckText(r, {}), "");
  // A brief report has no path to show, so the line ends after the id, with no tab.
  EXPECT_EQ(FormatCheckText(Brief("12"), {1}), H('2') + "\n");
}

}  // namespace
}  // namespace tessary::report_tool
