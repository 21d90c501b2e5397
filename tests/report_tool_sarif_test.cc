// The SARIF log of a check byte for byte: locations, fingerprints, the
// category and prefix, suppressions with their reasons, and the cut past
// GitHub's number of results.
#include "report_tool/sarif.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "report_fixtures.h"

namespace tessary::report_tool {
namespace {

std::string Format(const Report& r, const CheckResult& found,
                   const std::vector<std::string>& reasons, const SarifOptions& options) {
  std::string out, err;
  EXPECT_TRUE(FormatSarif(r, found, reasons, options, &out, &err)) << err;
  return out;
}

TEST(SarifTest, PathToUri) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lib/libc.so.6", "lib/libc.so.6"},
      {"a-b_c~d/x+y,z;k=v!$&'()*@", "a-b_c~d/x+y,z;k=v!$&'()*@"},
      {"c:/x", "c%3A/x"},
      {"a b/%#?[]", "a%20b/%25%23%3F%5B%5D"},
      {"\"\\<>^`{|}", "%22%5C%3C%3E%5E%60%7B%7C%7D"},
      {"caf\xC3\xA9\t\x7f", "caf%C3%A9%09%7F"},
      {".", "."},
      // A member an archive names "..": a name, never a step up the base.
      {"../x.so", "%2E%2E/x.so"},
      {"a/../..", "a/%2E%2E/%2E%2E"},
      {"..a/b..", "..a/b.."},
      {"...", "..."},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(PathToUri(path), uri) << path;
}

// The log's text around its results; `head` is what comes before them in
// the run.
std::string Sarif(const std::string& results, const std::string& head = "") {
  return "{\n"
         "  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
         "  \"runs\": [\n"
         "    {\n" + head +
         "      \"results\": " + results + ",\n"
         "      \"tool\": {\n"
         "        \"driver\": {\n"
         "          \"informationUri\": \"mailto:tessary@tessary.dev\",\n"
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

// One result's text up to its message.
std::string Located(const std::string& uri) {
  return "        {\n"
         "          \"level\": \"error\",\n"
         "          \"locations\": [\n"
         "            {\n"
         "              \"physicalLocation\": {\n"
         "                \"artifactLocation\": {\n"
         "                  \"uri\": \"" + uri + "\"\n"
         "                },\n"
         "                \"region\": {\n"
         "                  \"startLine\": 1\n"
         "                }\n"
         "              }\n"
         "            }\n"
         "          ],\n";
}

std::string Fingerprint(const std::string& hex) {
  return "          \"partialFingerprints\": {\n"
         "            \"tessaryBinary/v1\": \"" + hex + "\"\n"
         "          },\n"
         "          \"ruleId\": \"unexpected-binary\",\n"
         "          \"ruleIndex\": 0";
}

TEST(SarifTest, ResultsAreLocatedAndAllowedOnesSuppressed) {
  const Report r = Detailed({{"ok.so", '1'}, {"lib/a b.so", '2'}, {"vendor/v.so", '3'}});
  const CheckResult found{{1}, {{2, 0}}};
  // The fingerprints are SHA-1 of the URI, a line feed and the id.
  EXPECT_EQ(Format(r, found, {"vendored, see NOTICE"}, {"9.8.7", "bins", "repo dir"}),
            Sarif("[\n" + Located("repo%20dir/lib/a%20b.so") +
                      "          \"message\": {\n"
                      "            \"text\": \"Unexpected binary lib/a b.so, id " + H('2') +
                      ": neither its id nor its path is allowed.\"\n"
                      "          },\n" +
                      Fingerprint("87f0d327ad6eeae4996e972693f918bb9b6e4155") + "\n"
                      "        },\n" + Located("repo%20dir/vendor/v.so") +
                      "          \"message\": {\n"
                      "            \"text\": \"Binary vendor/v.so, id " + H('3') +
                      ", allowed by an allow file: vendored, see NOTICE\"\n"
                      "          },\n" +
                      Fingerprint("618a067c001da4bdac00133ab54ed820c727d6c8") + ",\n"
                      "          \"suppressions\": [\n"
                      "            {\n"
                      "              \"justification\": \"vendored, see NOTICE\",\n"
                      "              \"kind\": \"external\"\n"
                      "            }\n"
                      "          ]\n"
                      "        }\n"
                      "      ]",
                  "      \"automationDetails\": {\n"
                  "        \"id\": \"bins/\"\n"
                  "      },\n"));
  EXPECT_EQ(Format(r, {}, {}, {"9.8.7", "", ""}), Sarif("[]"));
}

TEST(SarifTest, TheFingerprintIsOfThePlaceAndTheId) {
  const auto fingerprint = [](const Report& r, uint32_t i, const std::string& prefix) {
    const std::string log = Format(r, {{i}, {}}, {}, {"1", "", prefix});
    const size_t at = log.find("\"tessaryBinary/v1\": \"");
    return at == std::string::npos ? "" : log.substr(at + 21, 40);
  };
  const Report a = Detailed({{"tools/t", '1'}, {"tools/u", '2'}});
  const Report b = Detailed({{"lib/x.so", '3'}, {"tools/t", '1'}, {"tools/u", '1'}});
  EXPECT_EQ(fingerprint(a, 0, ""), "d6dc772e59c323253938453beeaa89225229a408");
  EXPECT_EQ(fingerprint(b, 1, ""), fingerprint(a, 0, ""));  // another report, the same binary
  EXPECT_NE(fingerprint(b, 2, ""), fingerprint(a, 1, ""));  // the same path, another id
  EXPECT_NE(fingerprint(b, 2, ""), fingerprint(b, 1, ""));  // the same id, another path
  EXPECT_NE(fingerprint(a, 0, "sub"), fingerprint(a, 0, ""));
}

// The repository has no file of a member: its result is located at the
// archive, with the member's path in the message and in a property.
TEST(SarifTest, AMemberIsLocatedAtItsArchive) {
  const Report r = Detailed({{"pool/a b.deb//usr/lib/x.so", '1'},
                             {"pool/a b.deb//usr/lib/y.so", '1'},
                             {"rel.tar//in.zip//lib/z.so", '2'}});
  // The fingerprints are of the URI the whole path would have
  // ("vendor/pool/a%20b.deb//usr/lib/x.so"), a line feed and the id, so
  // that two members of one archive are told apart.
  const std::string kX = "03380bda0b6dd1a13b91f3c3629c0e54c37070e7";
  const std::string kY = "824c0cf7fcaa14fdad84a06235ee8031ac2a8f71";
  const std::string kZ = "c3d30c6ab170bcc63d3f7bb6699ffc5a4397d9db";
  const std::string log = Format(r, {{0, 1, 2}, {}}, {}, {"9.8.7", "", "vendor"});
  const auto result = [](const std::string& uri, const std::string& path, char id,
                         const std::string& fingerprint, const std::string& member) {
    return Located(uri) +
           "          \"message\": {\n"
           "            \"text\": \"Unexpected binary " + path + ", id " + H(id) +
           ": neither its id nor its path is allowed.\"\n"
           "          },\n"
           "          \"partialFingerprints\": {\n"
           "            \"tessaryBinary/v1\": \"" + fingerprint + "\"\n"
           "          },\n"
           "          \"properties\": {\n"
           "            \"memberPath\": \"" + member + "\"\n"
           "          },\n"
           "          \"ruleId\": \"unexpected-binary\",\n"
           "          \"ruleIndex\": 0\n"
           "        }";
  };
  EXPECT_EQ(log, Sarif("[\n" +
                       result("vendor/pool/a%20b.deb", "pool/a b.deb//usr/lib/x.so", '1',
                              kX, "usr/lib/x.so") + ",\n" +
                       result("vendor/pool/a%20b.deb", "pool/a b.deb//usr/lib/y.so", '1',
                              kY, "usr/lib/y.so") + ",\n" +
                       result("vendor/rel.tar", "rel.tar//in.zip//lib/z.so", '2', kZ,
                              "in.zip//lib/z.so") +
                       "\n      ]"));
}

TEST(SarifTest, AScanOfOneFileIsThePrefix) {
  const Report r = Detailed({{".", '1'}});
  for (const auto& [prefix, uri] : std::vector<std::pair<std::string, std::string>>{
           {"", "."}, {"bin/tool 1", "bin/tool%201"}}) {
    const std::string log = Format(r, {{0}, {}}, {}, {"1", "", prefix});
    EXPECT_NE(log.find("\"uri\": \"" + uri + "\"\n"), std::string::npos) << log;
  }
}

TEST(SarifTest, PastGitHubsLimitTheFirstResultsStay) {
  std::vector<std::pair<std::string, char>> entries;
  for (uint32_t i = 0; i < kMaxSarifResults + 3; ++i) {
    entries.emplace_back("f" + std::to_string(i), 'a');
  }
  const Report r = Detailed(entries);
  struct Case {
    size_t unexpected, allowed;  // the first so many entries, and so many after them
    std::string note;
  };
  const std::vector<Case> cases = {
      {kMaxSarifResults + 1, 2,
       "the log holds the first 25000 of 25001 unexpected binaries and 0 of 2 allowed with a "
       "reason, as GitHub takes at most 25000 results a run"},
      {kMaxSarifResults + 3, 0,
       "the log holds the first 25000 of 25003 unexpected binaries, as GitHub takes at most "
       "25000 results a run"},
      {kMaxSarifResults - 1, 3,
       "the log holds the first 24999 of 24999 unexpected binaries and 1 of 3 allowed with a "
       "reason, as GitHub takes at most 25000 results a run"},
      {kMaxSarifResults - 1, 1, ""},
  };
  for (const Case& c : cases) {
    CheckResult found;
    for (uint32_t i = 0; i < c.unexpected; ++i) found.unexpected.push_back(i);
    for (size_t i = 0; i < c.allowed; ++i) {
      found.allowed.push_back({static_cast<uint32_t>(c.unexpected + i), 0});
    }
    EXPECT_EQ(SarifCutNote(found), c.note);
    const std::string log = Format(r, found, {"why"}, {"9.8.7", "", ""});
    size_t results = 0;
    for (size_t at = 0; (at = log.find("\"ruleIndex\"", at)) != std::string::npos; ++at) {
      ++results;
    }
    EXPECT_EQ(results, std::min(c.unexpected + c.allowed, kMaxSarifResults)) << c.note;
    // Entries 0 to 24999 in every case, the first 25000 of those found.
    const std::string last_kept = "\"uri\": \"f" + std::to_string(kMaxSarifResults - 1) + "\"";
    const std::string first_cut = "\"uri\": \"f" + std::to_string(kMaxSarifResults) + "\"";
    EXPECT_NE(log.find(last_kept), std::string::npos) << c.note;
    EXPECT_EQ(log.find(first_cut), std::string::npos) << c.note;
    const std::string notification =
        "      \"invocations\": [\n"
        "        {\n"
        "          \"executionSuccessful\": true,\n"
        "          \"toolExecutionNotifications\": [\n"
        "            {\n"
        "              \"level\": \"warning\",\n"
        "              \"message\": {\n"
        "                \"text\": \"" + c.note + "\"\n"
        "              }\n"
        "            }\n"
        "          ]\n"
        "        }\n"
        "      ],\n"
        "      \"results\": [\n";
    EXPECT_EQ(log.find(notification) != std::string::npos, !c.note.empty()) << c.note;
  }
}

TEST(SarifTest, ALargeLogComesInPieces) {
  std::vector<std::pair<std::string, char>> entries;
  CheckResult all;
  for (uint32_t i = 0; i < 5000; ++i) {
    entries.emplace_back("lib/dir-" + std::to_string(i / 100) + "/lib" + std::to_string(i) + ".so",
                         'a');
    all.unexpected.push_back(i);
  }
  const Report r = Detailed(entries);
  std::string joined, err;
  size_t pieces = 0;
  EXPECT_TRUE(WriteSarif(r, all, {}, {"1.0", "", ""},
                         [&](std::string_view piece) {
                           joined.append(piece);
                           ++pieces;
                         },
                         &err));
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(joined, Format(r, all, {}, {"1.0", "", ""}));
}

}  // namespace
}  // namespace tessary::report_tool
