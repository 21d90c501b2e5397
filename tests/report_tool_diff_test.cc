// Comparing reports: the changes found, their order, and both outputs byte
// for byte.
#include "report_tool/diff.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "report_fixtures.h"
#include "report_tool/diff_json.h"
#include "report_tool/diff_note.h"
#include "report_tool/diff_stat.h"
#include "report_tool/diff_text.h"
#include "report_tool/path_map.h"

namespace tessary::report_tool {
namespace {

// Compares pairs of small reports with Diff and checks the result as text, JSON or counts. Diff
// matches entries by path, after any PathMap has rewritten the old ones, then pairs what is left
// by id as renames, and last uses the folders those renames reveal to pair files that moved and
// changed. If either report is brief, just the sets of ids are compared. Many tables go through
// this helper, which also checks that a DiffResult is empty exactly when its text is. AddPathMap
// and IdsOnlyNote, which serve the command line, are tested at the end.
std::string DiffText(const Report& a, const Report& b, const std::vector<PathMap>& maps = {}) {
  const DiffResult d = Diff(a, b, DiffOptions{maps});
  EXPECT_EQ(d.empty(), FormatText(d).empty());
  return FormatText(d);
}

// "OLD..NEW" of two ids.
std::string Ids(char a, char b) { return H(a) + ".." + H(b); }

// Order by whole names keeps a folder's files together. In plain byte order '-' (0x2D) and '.'
// (0x2E) come before '/' (0x2F), so a-1 and a.so would land between a and a/b.
TEST(ComparePathsTest, NameByName) {
  // Each before the next: '/' before every other byte, then byte order.
  const std::vector<std::string> order = {"",      ".",     "a",     "a/b",  "a/b/c", "a/b0",
                                          "a-1",   "a.so",  "a0",    "b",    "b/\x01", "b\x01",
                                          "中/x",  "中x",   "\xff"};
  // Compares every string with itself and with each later one, in both directions, so the order is
  // checked as a whole and not just between neighbours. The last entries have bytes above 0x7F,
  // which must compare as unsigned: as signed chars they would come first.
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(ComparePaths(order[i], order[i]), 0) << order[i];
    for (size_t j = i + 1; j < order.size(); ++j) {
      EXPECT_LT(ComparePaths(order[i], order[j]), 0) << order[i] << " < " << order[j];
      EXPECT_GT(ComparePaths(order[j], order[i]), 0) << order[j] << " > " << order[i];
    }
  }
  // Long shared prefixes, different past the eighth byte.
  EXPECT_LT(ComparePaths("0123456789/abc", "0123456789.abc"), 0);
  // Here the first difference is at index 16, right after two full groups of eight bytes.
  EXPECT_GT(ComparePaths("0123456789abcdefX", "0123456789abcdef/"), 0);
}

// Covers the basic kinds of line: A for added, D for removed, M for changed in place and R for
// renamed. Lines are sorted by path, and a rename stands where its old path sorts.
TEST(DiffTest, DetailedReports) {
  struct Case {
    std::string name;
    Report old_report, new_report;
    std::string want;
  };
  // A rename needs an id that is left over exactly once on each side. In "an id removed from two
  // paths" the id '1' is gone from both a and b, so nothing tells which of them became c, and
  // three separate lines come out. In "a copy that stays" a is matched by path first, which leaves
  // b and c as the single pair. lib-x/z.so comes after the files in lib/ because '/' sorts before
  // '-'.
  const std::vector<Case> cases = {
      {"the same", Detailed({{"a", '1'}, {"b", '2'}}), Detailed({{"a", '1'}, {"b", '2'}}), ""},
      {"both empty", Detailed({}), Detailed({}), ""},
      {"added, removed, changed in path order",
       Detailed({{"bin/tool", '1'}, {"lib/a.so", '2'}, {"lib/old.so", '3'}}),
       Detailed({{"bin/tool", '1'}, {"lib/a.so", '4'}, {"lib/new.so", '5'}, {"lib-x/z.so", '6'}}),
       "M\tlib/a.so\t" + H('2') + ".." + H('4') + "\n"
       "A\tlib/new.so\n"
       "D\tlib/old.so\n"
       "A\tlib-x/z.so\n"},
      {"a moved file", Detailed({{"a/lib.so", '1'}, {"keep", '2'}}),
       Detailed({{"b/lib.so", '1'}, {"keep", '2'}}), "R\ta/lib.so\tb/lib.so\n"},
      {"moved and changed is two lines", Detailed({{"a", '1'}}), Detailed({{"b", '2'}}),
       "D\ta\nA\tb\n"},
      {"an id removed from two paths is no rename", Detailed({{"a", '1'}, {"b", '1'}}),
       Detailed({{"c", '1'}}), "D\ta\nD\tb\nA\tc\n"},
      {"an id added at two paths is no rename", Detailed({{"a", '1'}}),
       Detailed({{"b", '1'}, {"c", '1'}}), "D\ta\nA\tb\nA\tc\n"},
      {"a copy that stays is not counted", Detailed({{"a", '1'}, {"b", '1'}}),
       Detailed({{"a", '1'}, {"c", '1'}}), "R\tb\tc\n"},
      {"several moves", Detailed({{"x/1", '1'}, {"x/2", '2'}, {"x/3", '3'}}),
       Detailed({{"y/1", '1'}, {"y/2", '2'}, {"x/3", '4'}}),
       "R\tx/1\ty/1\nR\tx/2\ty/2\nM\tx/3\t" + H('3') + ".." + H('4') + "\n"},
      {"reports in any order", Detailed({{"z", '1'}, {"a", '2'}, {"m", '3'}}),
       Detailed({{"m", '4'}, {"b", '2'}, {"z", '1'}}),
       "R\ta\tb\nM\tm\t" + H('3') + ".." + H('4') + "\n"},
      {"from nothing", Detailed({}), Detailed({{"b", '2'}, {"a", '1'}}), "A\ta\nA\tb\n"},
      {"to nothing", Detailed({{"a", '1'}}), Detailed({}), "D\ta\n"},
      {"paths that need quotes", Detailed({{"tab\there", '1'}, {"new\nline", '2'}}),
       Detailed({{"q\"uote", '1'}, {"back\\slash", '3'}}),
       "A\t\"back\\\\slash\"\nD\t\"new\\nline\"\nR\t\"tab\\there\"\t\"q\\\"uote\"\n"},
  };
  for (const Case& c : cases) {
    // Each row expects the complete output, so a line too many fails just like one that is
    // missing.
    EXPECT_EQ(DiffText(c.old_report, c.new_report), c.want) << c.name;
  }
}

// Paths are printed raw unless they hold something that could break a line apart or make a name
// look like another one on a terminal. Then the whole path is put in quotes with escapes.
TEST(DiffTest, QuotesPathsThatWouldNotShowAsTheyAre) {
  struct Case {
    std::string path;
    std::string want;  // as written in the line
  };
  // The ranges that force quotes are tested at their edges: U+0080 and U+009F for the C1 controls,
  // U+202A and U+202E, U+2066 and U+2069. Their neighbours U+00A0, U+2029, U+202F, U+2065 and
  // U+206A are left alone. U+00A0 is still escaped when something else in the path has caused the
  // quotes. The literal "a\x01" "b" is split because a hex escape takes in every hex digit that
  // follows, and b is one.
  const std::vector<Case> cases = {
      {"lib/ä中😀.so", "lib/ä中😀.so"},
      {"lib\xEF\xBF\xBD.so", "lib\xEF\xBF\xBD.so"},  // U+FFFD
      {"a\x01" "b", "\"a\\x01b\""},
      {"a\x7f", "\"a\\x7f\""},
      // C1 controls.
      {"a\xC2\x80", "\"a\\u0080\""},
      {"nel\xC2\x85", "\"nel\\u0085\""},
      {"\xC2\x9F", "\"\\u009f\""},
      // Bidirectional overrides and isolates.
      {"evil\xE2\x80\xAAx", "\"evil\\u202ax\""},
      {"evil\xE2\x80\xAEos.so", "\"evil\\u202eos.so\""},
      {"\xE2\x81\xA6x", "\"\\u2066x\""},
      {"x\xE2\x81\xA9", "\"x\\u2069\""},
      // Just outside those ranges: as they are.
      {"\xC2\xA0\xC2\xA1", "\xC2\xA0\xC2\xA1"},
      {"\xE2\x80\xA9\xE2\x80\xAF", "\xE2\x80\xA9\xE2\x80\xAF"},
      {"\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x81\xA5\xE2\x81\xAA"},
      // Once quoted, every code point that is not printable is escaped.
      {"\xE2\x80\xAE\xC2\xA0", "\"\\u202e\\u00a0\""},
      // Not valid UTF-8: the reader never gives it, but it is quoted too.
      {"a\xff", "\"a\\xff\""},
      {"a\xC2", "\"a\\xc2\""},
  };
  for (const Case& c : cases) {
    // An empty old report makes the path an added one, so the output is a single A line with
    // nothing in it but the path as written.
    EXPECT_EQ(DiffText(Detailed({}), Detailed({{c.path, '1'}})), "A\t" + c.want + "\n")
        << ::testing::PrintToString(c.path);
  }
  // In every kind of line.
  EXPECT_EQ(DiffText(Detailed({{"m\xC2\x85", '1'}, {"r\xE2\x80\xAE", '2'}}),
                     Detailed({{"m\xC2\x85", '3'}, {"s\xE2\x81\xA7", '2'}})),
            "M\t\"m\\u0085\"\t" + H('1') + ".." + H('3') + "\n"
            "R\t\"r\\u202e\"\t\"s\\u2067\"\n");
}

// One brief report is enough to reduce the comparison to ids, whichever side it is on. Lines then
// hold an id in place of a path, and there is no M or R, since both need paths.
TEST(DiffTest, SetsOfIds) {
  struct Case {
    std::string name;
    Report old_report, new_report;
    std::string want;
  };
  // In the second row 1 and 4 are in the old report alone, 5 and 6 in the new one alone, and 2 and
  // 3 in both, which gives four lines. In the third the detailed report has the id '3' at two
  // paths, but ids are compared as a set, so it is added once.
  const std::vector<Case> cases = {
      {"brief, the same in another order", Brief("123"), Brief("312"), ""},
      {"brief", Brief("1234"), Brief("2356"),
       "D\t" + H('1') + "\nD\t" + H('4') + "\nA\t" + H('5') + "\nA\t" + H('6') + "\n"},
      {"brief and detailed: the ids only, each once", Brief("12"),
       Detailed({{"a", '1'}, {"b", '3'}, {"c", '3'}}), "D\t" + H('2') + "\nA\t" + H('3') + "\n"},
      {"detailed and brief", Detailed({{"a", '1'}, {"b", '2'}}), Brief("1"), "D\t" + H('2') + "\n"},
      {"nothing and brief", Brief(""), Brief("1"), "A\t" + H('1') + "\n"},
      {"brief and nothing", Brief("1"), Detailed({}), "D\t" + H('1') + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiffText(c.old_report, c.new_report), c.want) << c.name;
  }
}

TEST(DiffTest, JsonForDetailedReports) {
  // The result points into the reports, which must outlive it.
  const Report old_report = Detailed({{"gone", '1'}, {"lib/a.so", '2'}, {"old/m", '3'}});
  const Report new_report = Detailed({{"lib/a.so", '4'}, {"new/m", '3'}, {"x<&>", '5'}});
  EXPECT_EQ(FormatJson(Diff(old_report, new_report)),
            "{\n"
            "  \"added\": [\n"
            "    {\n"
            "      \"hashcode\": \"" + H('5') + "\",\n"
            "      \"path\": \"x\\u003c\\u0026\\u003e\"\n"
            "    }\n"
            "  ],\n"
            "  \"changed\": [\n"
            "    {\n"
            "      \"new\": \"" + H('4') + "\",\n"
            "      \"old\": \"" + H('2') + "\",\n"
            "      \"path\": \"lib/a.so\"\n"
            "    }\n"
            "  ],\n"
            "  \"removed\": [\n"
            "    {\n"
            "      \"hashcode\": \"" + H('1') + "\",\n"
            "      \"path\": \"gone\"\n"
            "    }\n"
            "  ],\n"
            "  \"renamed\": [\n"
            "    {\n"
            "      \"hashcode\": \"" + H('3') + "\",\n"
            "      \"new_path\": \"new/m\",\n"
            "      \"old_path\": \"old/m\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // A report compared with itself: the lists stay in place, so a reader can count on the keys.
  EXPECT_EQ(FormatJson(Diff(old_report, old_report)),
            "{\n  \"added\": [],\n  \"changed\": [],\n  \"removed\": [],\n  \"renamed\": []\n}\n");
}

TEST(DiffTest, JsonForIds) {
  EXPECT_EQ(FormatJson(Diff(Brief("12"), Brief("23"))), "{\n  \"added\": [\n    \"" + H('3') +
                                                            "\"\n  ],\n  \"removed\": [\n    \"" +
                                                            H('1') + "\"\n  ]\n}\n");
  EXPECT_EQ(FormatJson(Diff(Brief("1"), Brief("1"))),
            "{\n  \"added\": [],\n  \"removed\": []\n}\n");
}

// tessary writes each byte of a name that is not valid UTF-8 as U+FFFD, so
// "lib\xff.so" and "lib\xfe.so" in one directory are one path in its report.
TEST(DiffTest, PairsTheEntriesOfARepeatedPathInReportOrder) {
  struct Case {
    std::string name;
    Report old_report, new_report;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the same entries", Detailed({{"a", '1'}, {"a", '2'}}), Detailed({{"a", '1'}, {"a", '2'}}),
       ""},
      {"the same entries, other paths between them", Detailed({{"a", '1'}, {"b", '3'}, {"a", '2'}}),
       Detailed({{"a", '1'}, {"a", '2'}, {"b", '3'}}), ""},
      {"in report order when the report is sorted first",
       Detailed({{"a", '1'}, {"a", '2'}, {"b", '3'}}),
       Detailed({{"b", '3'}, {"a", '2'}, {"a", '1'}}),
       "M\ta\t" + H('1') + ".." + H('2') + "\nM\ta\t" + H('2') + ".." + H('1') + "\n"},
      {"ids swapped between the entries", Detailed({{"a", '1'}, {"a", '2'}}),
       Detailed({{"a", '2'}, {"a", '1'}}),
       "M\ta\t" + H('1') + ".." + H('2') + "\nM\ta\t" + H('2') + ".." + H('1') + "\n"},
      {"each pair by its id", Detailed({{"a", '1'}, {"a", '2'}, {"a", '3'}}),
       Detailed({{"a", '1'}, {"a", '4'}, {"a", '3'}}), "M\ta\t" + H('2') + ".." + H('4') + "\n"},
      {"one more in old", Detailed({{"a", '1'}, {"a", '2'}}), Detailed({{"a", '1'}}), "D\ta\n"},
      {"one more in new", Detailed({{"a", '1'}, {"a", '2'}}),
       Detailed({{"a", '1'}, {"a", '2'}, {"a", '3'}}), "A\ta\n"},
      {"the first pair differs and one is left", Detailed({{"a", '1'}, {"a", '2'}}),
       Detailed({{"a", '3'}}), "M\ta\t" + H('1') + ".." + H('3') + "\nD\ta\n"},
      {"one left over can move", Detailed({{"a", '1'}, {"a", '2'}}),
       Detailed({{"a", '1'}, {"b", '2'}}), "R\ta\tb\n"},
      {"repeated in new only", Detailed({{"a", '1'}}),
       Detailed({{"b", '1'}, {"a", '2'}, {"b", '3'}}),
       "M\ta\t" + H('1') + ".." + H('2') + "\nA\tb\nA\tb\n"},
      {"to nothing", Detailed({{"a", '1'}, {"a", '1'}}), Detailed({}), "D\ta\nD\ta\n"},
      // Between a brief and a detailed report only ids count.
      {"brief and detailed", Brief("1"), Detailed({{"a", '1'}, {"a", '1'}}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiffText(c.old_report, c.new_report), c.want) << c.name;
  }
  const Report old_report = Detailed({{"a", '1'}, {"a", '2'}, {"a", '3'}});
  const Report new_report = Detailed({{"a", '2'}, {"a", '1'}});
  EXPECT_EQ(FormatJson(Diff(old_report, new_report)),
            "{\n"
            "  \"added\": [],\n"
            "  \"changed\": [\n"
            "    {\n"
            "      \"new\": \"" + H('2') + "\",\n"
            "      \"old\": \"" + H('1') + "\",\n"
            "      \"path\": \"a\"\n"
            "    },\n"
            "    {\n"
            "      \"new\": \"" + H('1') + "\",\n"
            "      \"old\": \"" + H('2') + "\",\n"
            "      \"path\": \"a\"\n"
            "    }\n"
            "  ],\n"
            "  \"removed\": [\n"
            "    {\n"
            "      \"hashcode\": \"" + H('3') + "\",\n"
            "      \"path\": \"a\"\n"
            "    }\n"
            "  ],\n"
            "  \"renamed\": []\n"
            "}\n");
}

// A removed and an added file with the same name in folders that one of the
// renames shows to have moved are one line.
TEST(DiffTest, MovedAndChanged) {
  struct Case {
    std::string name;
    Report old_report, new_report;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a folder moved, one file in it changed",
       Detailed({{"lib/x/a.so", '1'}, {"lib/x/b.so", '2'}, {"lib/x/c.so", '3'}}),
       Detailed({{"usr/lib/x/a.so", '1'}, {"usr/lib/x/b.so", '4'}, {"usr/lib/x/c.so", '3'}}),
       "R\tlib/x/a.so\tusr/lib/x/a.so\n"
       "RM\tlib/x/b.so\tusr/lib/x/b.so\t" +
           Ids('2', '4') +
           "\n"
           "R\tlib/x/c.so\tusr/lib/x/c.so\n"},
      {"the folders below it moved with it", Detailed({{"lib/a", '1'}, {"lib/s/t/b", '2'}}),
       Detailed({{"usr/lib/a", '1'}, {"usr/lib/s/t/b", '3'}}),
       "R\tlib/a\tusr/lib/a\nRM\tlib/s/t/b\tusr/lib/s/t/b\t" + Ids('2', '3') + "\n"},
      {"but not the folders above it", Detailed({{"lib/s/a", '1'}, {"lib/b", '2'}}),
       Detailed({{"usr/lib/s/a", '1'}, {"usr/lib/b", '3'}}),
       "D\tlib/b\nR\tlib/s/a\tusr/lib/s/a\nA\tusr/lib/b\n"},
      {"the nearest folder that moved counts",
       Detailed({{"a/x", '1'}, {"a/s/y", '2'}, {"a/s/z", '3'}}),
       Detailed({{"b/x", '1'}, {"c/s/y", '2'}, {"b/s/z", '4'}, {"c/s/z", '5'}}),
       "R\ta/s/y\tc/s/y\nRM\ta/s/z\tc/s/z\t" + Ids('3', '5') + "\nR\ta/x\tb/x\nA\tb/s/z\n"},
      {"to the top", Detailed({{"sub/a", '1'}, {"sub/b", '2'}}), Detailed({{"a", '1'}, {"b", '3'}}),
       "R\tsub/a\ta\nRM\tsub/b\tb\t" + Ids('2', '3') + "\n"},
      {"from the top", Detailed({{"a", '1'}, {"b", '2'}}),
       Detailed({{"sub/a", '1'}, {"sub/b", '3'}}),
       "R\ta\tsub/a\nRM\tb\tsub/b\t" + Ids('2', '3') + "\n"},
      {"from the top, its folders with it", Detailed({{"a", '1'}, {"s/t/b", '2'}}),
       Detailed({{"sub/a", '1'}, {"sub/s/t/b", '3'}}),
       "R\ta\tsub/a\nRM\ts/t/b\tsub/s/t/b\t" + Ids('2', '3') + "\n"},
      {"one file scanned, changed", Detailed({{".", '1'}}), Detailed({{".", '2'}}),
       "M\t.\t" + Ids('1', '2') + "\n"},
      {"another name is not paired", Detailed({{"lib/a", '1'}, {"lib/b", '2'}}),
       Detailed({{"usr/lib/a", '1'}, {"usr/lib/c", '3'}}),
       "R\tlib/a\tusr/lib/a\nD\tlib/b\nA\tusr/lib/c\n"},
      {"a rename to another name teaches nothing", Detailed({{"lib/a", '1'}, {"lib/b", '2'}}),
       Detailed({{"usr/lib/c", '1'}, {"usr/lib/b", '3'}}),
       "R\tlib/a\tusr/lib/c\nD\tlib/b\nA\tusr/lib/b\n"},
      {"nor does a rename in one folder", Detailed({{"lib/a", '1'}, {"lib/b", '2'}, {"x/b", '3'}}),
       Detailed({{"lib/c", '1'}, {"x/b", '4'}}),
       "R\tlib/a\tlib/c\nD\tlib/b\nM\tx/b\t" + Ids('3', '4') + "\n"},
      {"one folder moved to two: a name in both is not paired",
       Detailed({{"lib/a", '1'}, {"lib/b", '2'}, {"lib/c", '3'}, {"lib/d", '6'}}),
       Detailed({{"x/lib/a", '1'},
                 {"y/lib/b", '2'},
                 {"x/lib/c", '4'},
                 {"y/lib/c", '5'},
                 {"y/lib/d", '7'}}),
       "R\tlib/a\tx/lib/a\nR\tlib/b\ty/lib/b\nD\tlib/c\nRM\tlib/d\ty/lib/d\t" + Ids('6', '7') +
           "\nA\tx/lib/c\nA\ty/lib/c\n"},
      {"two folders moved to one: a name from both is not paired",
       Detailed({{"a/x", '1'}, {"b/y", '2'}, {"a/n", '3'}, {"b/n", '4'}}),
       Detailed({{"c/x", '1'}, {"c/y", '2'}, {"c/n", '5'}}),
       "D\ta/n\nR\ta/x\tc/x\nD\tb/n\nR\tb/y\tc/y\nA\tc/n\n"},
      {"a path twice is not paired", Detailed({{"lib/a", '1'}, {"lib/n", '2'}, {"lib/n", '3'}}),
       Detailed({{"usr/lib/a", '1'}, {"usr/lib/n", '4'}}),
       "R\tlib/a\tusr/lib/a\nD\tlib/n\nD\tlib/n\nA\tusr/lib/n\n"},
      {"paired with the same id is a rename",
       Detailed({{"lib/a", '1'}, {"lib/b", '2'}, {"lib/c", '2'}}),
       Detailed({{"usr/lib/a", '1'}, {"usr/lib/b", '2'}, {"usr/lib/c", '2'}}),
       "R\tlib/a\tusr/lib/a\nR\tlib/b\tusr/lib/b\nR\tlib/c\tusr/lib/c\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiffText(c.old_report, c.new_report), c.want) << c.name;
  }
}

// A moved archive moves its members, and members that stay the same name
// it as moved.
TEST(DiffTest, ArchivesMoveWithTheirMembers) {
  struct Case {
    std::string name;
    std::vector<PathMap> maps;
    Report old_report, new_report;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"renamed, two members of one id with it",
       {},
       Detailed({{"a.deb", '1'}, {"a.deb//usr/bin/ls", '2'}, {"a.deb//usr/lib/x.so", '3'},
                 {"a.deb//usr/lib/y.so", '3'}}),
       Detailed({{"b.deb", '1'}, {"b.deb//usr/bin/ls", '2'}, {"b.deb//usr/lib/x.so", '3'},
                 {"b.deb//usr/lib/y.so", '3'}}),
       "R\ta.deb\tb.deb\nR\ta.deb//usr/bin/ls\tb.deb//usr/bin/ls\n"
       "R\ta.deb//usr/lib/x.so\tb.deb//usr/lib/x.so\n"
       "R\ta.deb//usr/lib/y.so\tb.deb//usr/lib/y.so\n"},
      {"a new version: the archive and a member changed",
       {},
       Detailed({{"pool/a_1.0.deb", '1'}, {"pool/a_1.0.deb//usr/bin/ls", '2'},
                 {"pool/a_1.0.deb//usr/lib/libfoo.so.1", '3'}}),
       Detailed({{"pool/a_1.1.deb", '9'}, {"pool/a_1.1.deb//usr/bin/ls", '2'},
                 {"pool/a_1.1.deb//usr/lib/libfoo.so.1", '4'}}),
       "RM\tpool/a_1.0.deb\tpool/a_1.1.deb\t" + Ids('1', '9') +
           "\nR\tpool/a_1.0.deb//usr/bin/ls\tpool/a_1.1.deb//usr/bin/ls\n"
           "RM\tpool/a_1.0.deb//usr/lib/libfoo.so.1\tpool/a_1.1.deb//usr/lib/libfoo.so.1\t" +
           Ids('3', '4') + "\n"},
      {"the archive not itself an entry",
       {},
       Detailed({{"a.jar//lib/x.so", '1'}, {"a.jar//lib/y.so", '2'}}),
       Detailed({{"b.jar//lib/x.so", '1'}, {"b.jar//lib/y.so", '3'}}),
       "R\ta.jar//lib/x.so\tb.jar//lib/x.so\n"
       "RM\ta.jar//lib/y.so\tb.jar//lib/y.so\t" + Ids('2', '3') + "\n"},
      {"into another folder, its folder's move",
       {},
       Detailed({{"old/x.deb", '1'}, {"old/x.deb//a", '2'}, {"old/x.deb//b", '2'}}),
       Detailed({{"new/x.deb", '1'}, {"new/x.deb//a", '2'}, {"new/x.deb//b", '2'}}),
       "R\told/x.deb\tnew/x.deb\nR\told/x.deb//a\tnew/x.deb//a\nR\told/x.deb//b\tnew/x.deb//b\n"},
      {"nested",
       {},
       Detailed({{"r.tar//in-1.zip//lib/x.so", '1'}, {"r.tar//in-1.zip//y.so", '2'},
                 {"r.tar//top.so", '5'}}),
       Detailed({{"r.tar//in-2.zip//lib/x.so", '1'}, {"r.tar//in-2.zip//y.so", '3'},
                 {"r.tar//top.so", '5'}}),
       "R\tr.tar//in-1.zip//lib/x.so\tr.tar//in-2.zip//lib/x.so\n"
       "RM\tr.tar//in-1.zip//y.so\tr.tar//in-2.zip//y.so\t" + Ids('2', '3') + "\n"},
      {"a member named .. as any other",
       {},
       Detailed({{"a.tar//../x", '1'}, {"a.tar//../y", '2'}}),
       Detailed({{"b.tar//../x", '1'}, {"b.tar//../y", '3'}}),
       "R\ta.tar//../x\tb.tar//../x\nRM\ta.tar//../y\tb.tar//../y\t" + Ids('2', '3') + "\n"},
      {"two archives from one: not paired",
       {},
       Detailed({{"a.zip//p", '1'}, {"a.zip//q", '2'}, {"a.zip//n", '3'}}),
       Detailed({{"b.zip//p", '1'}, {"c.zip//q", '2'}, {"b.zip//n", '4'}, {"c.zip//n", '5'}}),
       "D\ta.zip//n\nR\ta.zip//p\tb.zip//p\nR\ta.zip//q\tc.zip//q\nA\tb.zip//n\nA\tc.zip//n\n"},
      {"a member does not move a file of the tree",
       {},
       Detailed({{"a.deb//lib/x.so", '1'}, {"a.deb", '2'}, {"lib/y.so", '3'}}),
       Detailed({{"b.deb//lib/x.so", '1'}, {"b.deb", '4'}, {"lib2/y.so", '5'}}),
       "RM\ta.deb\tb.deb\t" + Ids('2', '4') + "\nR\ta.deb//lib/x.so\tb.deb//lib/x.so\n"
       "D\tlib/y.so\nA\tlib2/y.so\n"},
      {"a map moves an archive with its members",
       {{"pool", "archive"}},
       Detailed({{"pool/a.deb", '1'}, {"pool/a.deb//x", '2'}, {"pool/b.deb//y", '3'}}),
       Detailed({{"archive/a.deb", '1'}, {"archive/a.deb//x", '4'}, {"archive/b.deb//y", '3'}}),
       "M\tpool/a.deb//x\tarchive/a.deb//x\t" + Ids('2', '4') + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiffText(c.old_report, c.new_report, c.maps), c.want) << c.name;
  }
}

TEST(DiffTest, MapsRewriteTheOldPaths) {
  struct Case {
    std::string name;
    std::vector<PathMap> maps;
    Report old_report, new_report;
    std::string want;
  };
  const Report old_kernel =
      Detailed({{"boot/vmlinuz-58", '1'}, {"lib/modules/58/kernel/a.ko", '2'},
                {"lib/modules/58/kernel/b.ko", '3'}, {"lib/modules/58/modules.order", '4'}});
  const Report new_kernel =
      Detailed({{"boot/vmlinuz-59", '5'}, {"lib/modules/59/kernel/a.ko", '6'},
                {"lib/modules/59/kernel/b.ko", '3'}, {"lib/modules/59/modules.order", '7'}});
  const std::vector<Case> cases = {
      {"a folder",
       {{"lib/modules/58", "lib/modules/59"}},
       old_kernel,
       new_kernel,
       "D\tboot/vmlinuz-58\nA\tboot/vmlinuz-59\n"
       "M\tlib/modules/58/kernel/a.ko\tlib/modules/59/kernel/a.ko\t" +
           Ids('2', '6') +
           "\n"
           "M\tlib/modules/58/modules.order\tlib/modules/59/modules.order\t" +
           Ids('4', '7') + "\n"},
      {"a file too",
       {{"lib/modules/58", "lib/modules/59"}, {"boot/vmlinuz-58", "boot/vmlinuz-59"}},
       old_kernel,
       new_kernel,
       "M\tboot/vmlinuz-58\tboot/vmlinuz-59\t" + Ids('1', '5') +
           "\n"
           "M\tlib/modules/58/kernel/a.ko\tlib/modules/59/kernel/a.ko\t" +
           Ids('2', '6') +
           "\n"
           "M\tlib/modules/58/modules.order\tlib/modules/59/modules.order\t" +
           Ids('4', '7') + "\n"},
      {"whole names only",
       {{"lib", "usr/lib"}},
       Detailed({{"lib/a", '1'}, {"lib64/b", '2'}, {"libc", '3'}}),
       Detailed({{"lib64/b", '2'}, {"libc", '3'}, {"usr/lib/a", '4'}}),
       "M\tlib/a\tusr/lib/a\t" + Ids('1', '4') + "\n"},
      {"the longest OLD counts",
       {{"a", "b"}, {"a/c", "d"}},
       Detailed({{"a/x", '1'}, {"a/c/y", '2'}}),
       Detailed({{"b/x", '1'}, {"d/y", '3'}}),
       "M\ta/c/y\td/y\t" + Ids('2', '3') + "\n"},
      {"once, not one after the other",
       {{"a", "b"}, {"b", "c"}},
       Detailed({{"a/x", '1'}, {"b/y", '2'}}),
       Detailed({{"b/x", '1'}, {"c/y", '2'}}),
       ""},
      {"in the order of the paths compared",
       {{"z", "b"}},
       Detailed({{"a/x", '1'}, {"m/y", '2'}, {"z/w", '3'}}),
       Detailed({{"a/x", '4'}, {"b/w", '5'}, {"m/y", '6'}}),
       "M\ta/x\t" + Ids('1', '4') + "\nM\tz/w\tb/w\t" + Ids('3', '5') + "\nM\tm/y\t" +
           Ids('2', '6') + "\n"},
      {"a rename shows the real paths",
       {{"lib", "usr/lib"}},
       Detailed({{"lib/a", '1'}}),
       Detailed({{"usr/lib64/a", '1'}}),
       "R\tlib/a\tusr/lib64/a\n"},
      {"onto itself",
       {{"a", "a"}},
       Detailed({{"a/x", '1'}}),
       Detailed({{"a/x", '2'}}),
       "M\ta/x\t" + Ids('1', '2') + "\n"},
      {"folders learnt after the maps",
       {{"x", "y"}},
       Detailed({{"x/a/p", '1'}, {"x/a/q", '2'}}),
       Detailed({{"y/b/p", '1'}, {"y/b/q", '3'}}),
       "R\tx/a/p\ty/b/p\nRM\tx/a/q\ty/b/q\t" + Ids('2', '3') + "\n"},
      {"no effect on ids",
       {{"a", "b"}},
       Brief("12"),
       Detailed({{"b/x", '1'}}),
       "D\t" + H('2') + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiffText(c.old_report, c.new_report, c.maps), c.want) << c.name;
  }
}

TEST(DiffTest, LongLinesHaveTheirIds) {
  const Report old_report =
      Detailed({{"gone", '1'}, {"lib/a", '2'}, {"lib/b", '3'}, {"same", '4'}, {"x", '5'}});
  const Report new_report =
      Detailed({{"new", '6'}, {"same", '7'}, {"usr/lib/a", '2'}, {"usr/lib/b", '8'}, {"x", '5'}});
  // Kept in a variable because it is formatted twice, with and without ids. Both reports are named
  // as well, so they live as long as it does.
  const DiffResult d = Diff(old_report, new_report);
  // The second argument asks for long lines. They add the single id to A, D and R; M and RM have
  // their OLD..NEW in either form and stay the same.
  EXPECT_EQ(FormatText(d, true),
            "D\tgone\t" + H('1') + "\n"
            "R\tlib/a\tusr/lib/a\t" + H('2') + "\n"
            "RM\tlib/b\tusr/lib/b\t" + Ids('3', '8') + "\n"
            "A\tnew\t" + H('6') + "\n"
            "M\tsame\t" + Ids('4', '7') + "\n");
  // Without it, as always.
  EXPECT_EQ(FormatText(d), "D\tgone\nR\tlib/a\tusr/lib/a\nRM\tlib/b\tusr/lib/b\t" + Ids('3', '8') +
                               "\nA\tnew\nM\tsame\t" + Ids('4', '7') + "\n");
  // Ids have no more to add.
  const DiffResult ids = Diff(Brief("12"), Brief("23"));
  EXPECT_EQ(FormatText(ids, true), FormatText(ids));
}

TEST(DiffTest, JsonOfMovedAndChangedAndMappedPaths) {
  const Report old_report = Detailed({{"lib/a", '1'}, {"lib/b", '2'}, {"v1/m", '3'}});
  const Report new_report = Detailed({{"usr/lib/a", '1'}, {"usr/lib/b", '4'}, {"v2/m", '5'}});
  // A changed entry has new_path just when a mapping made its two paths differ, as v1/m and v2/m
  // do; without one it has path alone. renamed_changed appears as a fifth list because lib/b moved
  // along with lib/a and its id changed.
  EXPECT_EQ(FormatJson(Diff(old_report, new_report, DiffOptions{{{"v1", "v2"}}})),
            "{\n"
            "  \"added\": [],\n"
            "  \"changed\": [\n"
            "    {\n"
            "      \"new\": \"" + H('5') + "\",\n"
            "      \"new_path\": \"v2/m\",\n"
            "      \"old\": \"" + H('3') + "\",\n"
            "      \"path\": \"v1/m\"\n"
            "    }\n"
            "  ],\n"
            "  \"removed\": [],\n"
            "  \"renamed\": [\n"
            "    {\n"
            "      \"hashcode\": \"" + H('1') + "\",\n"
            "      \"new_path\": \"usr/lib/a\",\n"
            "      \"old_path\": \"lib/a\"\n"
            "    }\n"
            "  ],\n"
            "  \"renamed_changed\": [\n"
            "    {\n"
            "      \"new\": \"" + H('4') + "\",\n"
            "      \"new_path\": \"usr/lib/b\",\n"
            "      \"old\": \"" + H('2') + "\",\n"
            "      \"old_path\": \"lib/b\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// The counts follow the same classes as the full output, in a fixed order, so that scripts can
// compare them from run to run.
TEST(DiffTest, Stat) {
  // With the new report below, gone is removed, new is added, and m and m2 change in place. lib/a
  // and z/c keep their ids and are renamed, and lib/b follows lib/a to usr/lib with another id.
  const Report old_report = Detailed({{"gone", '1'}, {"lib/a", '2'}, {"lib/b", '3'}, {"m", '4'},
                                      {"m2", '5'}, {"z/c", '9'}});
  const Report new_report = Detailed({{"m", '6'}, {"m2", '7'}, {"new", '8'}, {"usr/lib/a", '2'},
                                      {"usr/lib/b", 'a'}, {"y/c", '9'}});
  struct Case {
    std::string name;
    DiffResult d;
    std::string text, json;
  };
  // Zero counts are written too, and for paths that includes renamed_changed, which the full JSON
  // leaves out when it is empty. For ids just added and removed exist: from 123 to 34, the id '4'
  // is new, and '1' and '2' are gone.
  const std::vector<Case> cases = {
      {"paths", Diff(old_report, new_report),
       "A\t1\tadded\nD\t1\tremoved\nM\t2\tchanged\nR\t2\trenamed\nRM\t1\tmoved and changed\n",
       "{\n  \"added\": 1,\n  \"changed\": 2,\n  \"removed\": 1,\n  \"renamed\": 2,\n"
       "  \"renamed_changed\": 1\n}\n"},
      {"no difference", Diff(old_report, old_report),
       "A\t0\tadded\nD\t0\tremoved\nM\t0\tchanged\nR\t0\trenamed\nRM\t0\tmoved and changed\n",
       "{\n  \"added\": 0,\n  \"changed\": 0,\n  \"removed\": 0,\n  \"renamed\": 0,\n"
       "  \"renamed_changed\": 0\n}\n"},
      {"ids", Diff(Brief("123"), Brief("34")), "A\t1\tadded\nD\t2\tremoved\n",
       "{\n  \"added\": 1,\n  \"removed\": 2\n}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatStat(c.d), c.text) << c.name;
    EXPECT_EQ(FormatStatJson(c.d), c.json) << c.name;
  }
}

TEST(DiffTest, PathMapValues) {
  struct Case {
    std::vector<std::string> values;  // given in this order
    std::vector<std::pair<std::string, std::string>> maps;  // when all are taken
    std::string err;                  // for the last value, when not
  };
  const std::string shape =
      " is not a path as reports write it: names joined by single slashes, none of them . or "
      ".., not starting with a slash";
  const std::vector<Case> cases = {
      {{"lib/modules/58=lib/modules/59"}, {{"lib/modules/58", "lib/modules/59"}}, ""},
      {{"lib/=usr/lib//"}, {{"lib", "usr/lib"}}, ""},
      {{"a=b=c", "x y=z"}, {{"a", "b=c"}, {"x y", "z"}}, ""},
      {{"a=b", "a=b"}, {{"a", "b"}}, ""},
      {{"a=b", "b=a"}, {{"a", "b"}, {"b", "a"}}, ""},
      {{"lib"},
       {},
       "--map lib: expected OLD=NEW, a folder or file of the old report and what it is in the new "
       "one"},
      {{"=usr/lib"}, {}, "--map =usr/lib: OLD is empty"},
      {{"lib="}, {}, "--map lib=: NEW is empty"},
      {{"/lib=usr/lib"}, {}, "--map /lib=usr/lib: OLD" + shape},
      {{"/=usr"}, {}, "--map /=usr: OLD" + shape},
      {{"lib=usr//lib"}, {}, "--map lib=usr//lib: NEW" + shape},
      {{"./lib=lib"}, {}, "--map ./lib=lib: OLD" + shape},
      {{"lib=usr/../lib"}, {}, "--map lib=usr/../lib: NEW" + shape},
      {{"a\nb=c"}, {{"a\nb", "c"}}, ""},
      {{"lib\n"},
       {},
       "--map \"lib\\n\": expected OLD=NEW, a folder or file of the old report and what it is in "
       "the new one"},
      {{"a=b", "a/=c"}, {}, "--map a/=c: OLD is mapped already, by --map a=b"},
  };
  for (const Case& c : cases) {
    std::vector<PathMap> maps;
    std::string err;
    bool ok = true;
    for (const std::string& v : c.values) ok = AddPathMap(v, &maps, &err);
    EXPECT_EQ(ok, c.err.empty()) << c.values.back();
    if (!c.err.empty()) {
      EXPECT_EQ(err, c.err) << c.values.back();
      continue;
    }
    std::vector<std::pair<std::string, std::string>> got;
    for (const PathMap& m : maps) got.emplace_back(m.from, m.to);
    EXPECT_EQ(got, c.maps) << c.values.back();
  }
}

TEST(DiffTest, NoteWhenOnlyIdsAreCompared) {
  struct Case {
    Report old_report, new_report;
    bool maps;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Detailed({{"a", '1'}}), Detailed({{"a", '1'}}), true, ""},
      {Brief("1"), Brief("2"), false, ""},
      {Brief("1"), Detailed({}), false, ""},
      {Brief("1"), Detailed({{"a", '1'}}), false,
       "note: old.json is a brief report and new.json a detailed one: only their ids are "
       "compared, not their paths"},
      {Detailed({{"a", '1'}}), Brief("1"), true,
       "note: new.json is a brief report and old.json a detailed one: only their ids are "
       "compared, not their paths, and --map has no effect"},
      {Brief("1"), Brief("2"), true,
       "note: --map has no effect: old.json and new.json are brief reports, so only ids are "
       "compared"},
      {Detailed({}), Brief("2"), true,
       "note: --map has no effect: new.json is a brief report, so only ids are compared"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IdsOnlyNote(c.old_report, c.new_report, "old.json", "new.json", c.maps), c.want);
  }
  EXPECT_EQ(IdsOnlyNote(Brief("1"), Detailed({{"a", '1'}}), "a\tb", "c", false),
            "note: \"a\\tb\" is a brief report and c a detailed one: only their ids are compared, "
            "not their paths");
}

}  // namespace
}  // namespace tessary::report_tool
