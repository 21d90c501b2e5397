// Checking reports against allow lists: which entries are unexpected, and
// both outputs byte for byte.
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
  // The order matters, as the rows below name entries by index, 0 to 6. Entries 1 and 4 share an
  // id, and entries 5 and 6 share a path but not an id.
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
    EXPECT_EQ(Unexpected(r, List(c.allow)), c.unexpected) << c.allow;
  }
  // Brief: ids only, whatever the patterns.
  const Report b = Brief("123");
  // The pattern ** would allow everything in a detailed report. Here it matches nothing, and just
  // index 1, whose id is listed, is allowed.
  EXPECT_EQ(Unexpected(b, List("**\n" + H('2') + "\n")), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(Unexpected(Detailed({}), List("")), std::vector<uint32_t>{});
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

TEST(CheckTest, PathToUri) {
  // Slashes stay, because they separate the names in a URI as well. A colon is escaped, since c:/x
  // would otherwise read as a URI with the scheme c. Bytes outside ASCII are escaped one by one: é
  // is the two bytes C3 A9 and becomes %C3%A9.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lib/libc.so.6", "lib/libc.so.6"},
      {"a-b_c~d/x+y,z;k=v!$&'()*@", "a-b_c~d/x+y,z;k=v!$&'()*@"},
      {"c:/x", "c%3A/x"},
      {"a b/%#?[]", "a%20b/%25%23%3F%5B%5D"},
      {"\"\\<>^`{|}", "%22%5C%3C%3E%5E%60%7B%7C%7D"},
      {"caf\xC3\xA9\t\x7f", "caf%C3%A9%09%7F"},
      {".", "."},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(PathToUri(path), uri) << path;
}

// The log's text apart from its results.
std::string Sarif(const std::string& results) {
  // Keys come in byte order at every level, and results is put in as it stands, so the caller's
  // text must bring its own indentation and closing bracket. The driver's version is fixed to
  // 9.8.7, which the callers must pass to FormatSarif.
  return "{\n"
         "  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
         "  \"runs\": [\n"
         "    {\n"
         "      \"results\": " + results + ",\n"
         "      \"tool\": {\n"
         "        \"driver\": {\n"
         "          \"name\": \"tessary-report\",\n"
         "          \"rules\": [\n"
         "            {\n"
         "              \"defaultConfiguration\": {\n"
         "                \"level\": \"error\"\n"
         "              },\n"
         "              \"fullDescription\": {\n"
         "                \"text\": \"A binary file in the scanned tree that no allow file "
         "names, neither by its id nor by a pattern of its path.\"\n"
         "              },\n"
         "              \"help\": {\n"
         "                \"text\": \"Take the file out of the tree, or allow it: add its id "
         "(gitoid:blob:sha1:ID, swh:1:cnt:ID or the 40 hex digits alone) or a pattern of its "
         "path to an allow file.\"\n"
         "              },\n"
         "              \"id\": \"unexpected-binary\",\n"
         "              \"name\": \"UnexpectedBinary\",\n"
         "              \"shortDescription\": {\n"
         "                \"text\": \"A binary file that is not allowed.\"\n"
         "              }\n"
         "            }\n"
         "          ],\n"
         "          \"version\": \"9.8.7\"\n"
         "        }\n"
         "      }\n"
         "    }\n"
         "  ],\n"
         "  \"version\": \"2.1.0\"\n"
         "}\n";
}

TEST(CheckTest, SarifLog) {
  const Report r = Detailed({{"ok.so", '1'}, {"lib/a b.so", '2'}});
  // The space is %20 in the uri, which has to be a valid URI, but stays a space in the message,
  // which is for people. ruleIndex 0 points at the single entry of the driver's rules.
  EXPECT_EQ(FormatSarif(r, {1}, "9.8.7"),
            Sarif("[\n"
                  "        {\n"
                  "          \"level\": \"error\",\n"
                  "          \"locations\": [\n"
                  "            {\n"
                  "              \"physicalLocation\": {\n"
                  "                \"artifactLocation\": {\n"
                  "                  \"uri\": \"lib/a%20b.so\"\n"
                  "                }\n"
                  "              }\n"
                  "            }\n"
                  "          ],\n"
                  "          \"message\": {\n"
                  "            \"text\": \"Unexpected binary lib/a b.so, id " + H('2') +
                  ": neither its id nor its path is allowed.\"\n"
                  "          },\n"
                  "          \"ruleId\": \"unexpected-binary\",\n"
                  "          \"ruleIndex\": 0\n"
                  "        }\n"
                  "      ]"));
  // A log with no results still has the results key, with an empty array, and the full description
  // of the rule.
  EXPECT_EQ(FormatSarif(r, {}, "9.8.7"), Sarif("[]"));
  // A brief report's results have no location.
  EXPECT_EQ(FormatSarif(Brief("34"), {0}, "9.8.7"),
            Sarif("[\n"
                  "        {\n"
                  "          \"level\": \"error\",\n"
                  "          \"message\": {\n"
                  "            \"text\": \"Unexpected binary, id " + H('3') +
                  ": its id is not allowed (a brief report has no paths).\"\n"
                  "          },\n"
                  "          \"ruleId\": \"unexpected-binary\",\n"
                  "          \"ruleIndex\": 0\n"
                  "        }\n"
                  "      ]"));
}

TEST(CheckTest, ALargeLogComesInPieces) {
  std::vector<std::pair<std::string, char>> entries;
  std::vector<uint32_t> all;
  // Enough entries that the log cannot reasonably fit in one piece. Entry 4999, for example, is
  // lib/dir-49/lib4999.so.
  for (uint32_t i = 0; i < 5000; ++i) {
    entries.emplace_back("lib/dir-" + std::to_string(i / 100) + "/lib" + std::to_string(i) + ".so",
                         'a');
    all.push_back(i);
  }
  const Report r = Detailed(entries);
  std::string joined;
  size_t pieces = 0;
  WriteSarif(r, all, "1.0", [&](std::string_view piece) {
    joined.append(piece);
    ++pieces;
  });
  // How many pieces there are is left open. What counts is that there are several and that, joined
  // in order, they equal the log made in one go.
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(joined, FormatSarif(r, all, "1.0"));
}

}  // namespace
}  // namespace tessary::report_tool
