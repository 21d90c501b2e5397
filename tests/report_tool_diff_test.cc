// Comparing reports: the changes found, their order, and both outputs byte
// for byte.
#include "report_tool/diff.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessary::report_tool {
namespace {

// Ids made of one repeated digit, easy to tell apart in expectations.
std::string H(char c) { return std::string(40, c); }

Report Detailed(const std::vector<std::pair<std::string, char>>& entries) {
  Report r;
  r.kind = entries.empty() ? Report::Kind::kEmpty : Report::Kind::kDetailed;
  for (const auto& [path, id] : entries) {
    base::BlobId parsed;
    EXPECT_TRUE(base::BlobIdFromHex(H(id), &parsed));
    r.ids.push_back(parsed);
    r.paths += path;
    r.path_ends.push_back(r.paths.size());
  }
  return r;
}

Report Brief(const std::string& ids) {
  Report r;
  r.kind = ids.empty() ? Report::Kind::kEmpty : Report::Kind::kBrief;
  for (const char c : ids) {
    base::BlobId parsed;
    EXPECT_TRUE(base::BlobIdFromHex(H(c), &parsed));
    r.ids.push_back(parsed);
  }
  return r;
}

std::string DiffText(const Report& a, const Report& b) {
  const DiffResult d = Diff(a, b);
  EXPECT_EQ(d.empty(), FormatText(d).empty());
  return FormatText(d);
}

TEST(ComparePathsTest, NameByName) {
  // Each before the next: '/' before every other byte, then byte order.
  const std::vector<std::string> order = {"",      ".",     "a",     "a/b",  "a/b/c", "a/b0",
                                          "a-1",   "a.so",  "a0",    "b",    "b/\x01", "b\x01",
                                          "中/x",  "中x",   "\xff"};
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(ComparePaths(order[i], order[i]), 0) << order[i];
    for (size_t j = i + 1; j < order.size(); ++j) {
      EXPECT_LT(ComparePaths(order[i], order[j]), 0) << order[i] << " < " << order[j];
      EXPECT_GT(ComparePaths(order[j], order[i]), 0) << order[j] << " > " << order[i];
    }
  }
  // Long shared prefixes, different past the eighth byte.
  EXPECT_LT(ComparePaths("0123456789/abc", "0123456789.abc"), 0);
  EXPECT_GT(ComparePaths("0123456789abcdefX", "0123456789abcdef/"), 0);
}

TEST(DiffTest, DetailedReports) {
  struct Case {
    std::string name;
    Report old_report, new_report;
    std::string want;
  };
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
    EXPECT_EQ(DiffText(c.old_report, c.new_report), c.want) << c.name;
  }
}

TEST(DiffTest, QuotesPathsThatWouldNotShowAsTheyAre) {
  struct Case {
    std::string path;
    std::string want;  // as written in the line
  };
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
    EXPECT_EQ(DiffText(Detailed({}), Detailed({{c.path, '1'}})), "A\t" + c.want + "\n")
        << ::testing::PrintToString(c.path);
  }
  // In every kind of line.
  EXPECT_EQ(DiffText(Detailed({{"m\xC2\x85", '1'}, {"r\xE2\x80\xAE", '2'}}),
                     Detailed({{"m\xC2\x85", '3'}, {"s\xE2\x81\xA7", '2'}})),
            "M\t\"m\\u0085\"\t" + H('1') + ".." + H('3') + "\n"
            "R\t\"r\\u202e\"\t\"s\\u2067\"\n");
}

TEST(DiffTest, SetsOfIds) {
  struct Case {
    std::string name;
    Report old_report, new_report;
    std::string want;
  };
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
  EXPECT_EQ(FormatJson(Diff(old_report, old_report)),
            "{\n  \"added\": [],\n  \"changed\": [],\n  \"removed\": [],\n  \"renamed\": []\n}\n");
}

TEST(DiffTest, JsonForIds) {
  EXPECT_EQ(FormatJson(Diff(Brief("12"), Brief("23"))), "{\n  \"added\": [\n    \"" + H('3') + "\"\n  ],\n  \"removed\": [\n    \"" +
                               H('1') + "\"\n  ]\n}\n");
  EXPECT_EQ(FormatJson(Diff(Brief("1"), Brief("1"))), "{\n  \"added\": [],\n  \"removed\": []\n}\n");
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
      {"the same entries, other paths between them",
       Detailed({{"a", '1'}, {"b", '3'}, {"a", '2'}}), Detailed({{"a", '1'}, {"a", '2'}, {"b", '3'}}),
       ""},
      {"in report order when the report is sorted first",
       Detailed({{"a", '1'}, {"a", '2'}, {"b", '3'}}), Detailed({{"b", '3'}, {"a", '2'}, {"a", '1'}}),
       "M\ta\t" + H('1') + ".." + H('2') + "\nM\ta\t" + H('2') + ".." + H('1') + "\n"},
      {"ids swapped between the entries", Detailed({{"a", '1'}, {"a", '2'}}),
       Detailed({{"a", '2'}, {"a", '1'}}),
       "M\ta\t" + H('1') + ".." + H('2') + "\nM\ta\t" + H('2') + ".." + H('1') + "\n"},
      {"each pair by its id", Detailed({{"a", '1'}, {"a", '2'}, {"a", '3'}}),
       Detailed({{"a", '1'}, {"a", '4'}, {"a", '3'}}),
       "M\ta\t" + H('2') + ".." + H('4') + "\n"},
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

}  // namespace
}  // namespace tessary::report_tool
