// The report reader: what it accepts, and the exact text for what it does
// not, from strings and from real files.
#include "report_tool/report_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace tessary::report_tool {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Both ids are 40 lowercase hex digits, the only form the reader takes, so a case that needs a bad
// id has to alter one of them or write its own. They differ from each other, so two entries read
// in the wrong order would show.
const std::string kA = "d6cee66e2b0e9fbafa79ad632b7dff76e6e482d2";
const std::string kB = "7951405f85a569efbacc12fccfee529ef1866602";
// This is one member, not a whole object. Each case puts it between braces of its own and adds the
// commas, which lets it stand before or after "build".
const std::string kMeta = R"("metadata": {"tool_version": "v0.1"})";

// A detailed entry as tessary writes it (in one line).
std::string Entry(const std::string& path, const std::string& id) {
  // The path goes into the JSON text as given, with no escaping. Callers rely on this: they pass
  // escapes already written out, and also a raw tab, a bad escape or a 0xFF byte that the parser
  // has to refuse.
  return R"({"created_time": "2024-05-01 09:30:00", "file_path": ")" + path +
         R"(", "hashcode": ")" + id + R"("})";
}

// Covers the two layouts with their real line breaks and two-space indents, where the later tests
// mostly use compact text. Both kinds must keep the entries in file order, since ids and paths are
// matched by index alone.
TEST(ReportReaderTest, ReadsWhatTessaryWrites) {
  const std::string brief = "{\n  \"build\": [\n    \"" + kA + "\",\n    \"" + kB +
                            "\"\n  ],\n  \"metadata\": {\n    \"tool_version\": \"v0.1\"\n  }\n}";
  Report r;
  std::string err;
  // A failed parse has to stop the test here, because the lines below index into r.ids.
  ASSERT_TRUE(ParseReport(brief, &r, &err)) << err;
  EXPECT_EQ(r.kind, Report::Kind::kBrief);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(base::BlobIdToHex(r.ids[0]), kA);
  EXPECT_EQ(base::BlobIdToHex(r.ids[1]), kB);
  EXPECT_EQ(r.tool_version, "v0.1");

  const std::string detailed =
      "{\n  \"build\": [\n    {\n      \"created_time\": \"2024-05-01 09:30:00\",\n"
      "      \"file_path\": \"bin/tool\",\n      \"hashcode\": \"" + kA + "\"\n    },\n    {\n"
      "      \"created_time\": \"2024-05-01 09:30:00\",\n      \"file_path\": \"lib/libx.so\",\n"
      "      \"hashcode\": \"" + kB + "\"\n    }\n  ],\n  \"metadata\": {\n"
      "    \"tool_version\": \"v0.1\"\n  }\n}";
  // The same Report is parsed into a second time, so the parser must replace what the brief report
  // left there. If it appended, the size below would be 4 and not 2.
  ASSERT_TRUE(ParseReport(detailed, &r, &err)) << err;
  EXPECT_EQ(r.kind, Report::Kind::kDetailed);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r.Path(0), "bin/tool");
  EXPECT_EQ(r.Path(1), "lib/libx.so");
  EXPECT_EQ(base::BlobIdToHex(r.ids[0]), kA);
  EXPECT_EQ(base::BlobIdToHex(r.ids[1]), kB);
}

// White space, key order and escapes may vary without changing the result. The kind follows from
// the entries: strings give kBrief and objects give kDetailed. With null or [] there is no entry
// to judge by, so both give kEmpty.
TEST(ReportReaderTest, AcceptsAnyLayoutOfTheSameShape) {
  struct Case {
    std::string name;
    std::string text;
    Report::Kind kind;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"nothing selected", "{\"build\": null, " + kMeta + "}", Report::Kind::kEmpty, {}},
      {"empty array", "{\"build\": [], " + kMeta + "}", Report::Kind::kEmpty, {}},
      {"metadata first, no spaces",
       R"({"metadata":{"tool_version":"x"},"build":[")" + kA + R"("]})", Report::Kind::kBrief, {}},
      {"keys of an entry in another order",
       R"({"build": [{"hashcode": ")" + kA +
           R"(", "file_path": "a", "created_time": ""}], )" + kMeta + "}",
       Report::Kind::kDetailed, {"a"}},
      {"escapes in a path are decoded",
       "{\"build\": [" + Entry(R"(\u003cx\u003e\u0026\ufffd\"\\\t)", kA) + "], " + kMeta + "}",
       Report::Kind::kDetailed, {"<x>&\xEF\xBF\xBD\"\\\t"}},
      {"C1 and bidirectional controls are decoded to UTF-8",
       "{\"build\": [" + Entry(R"(\u0080\u0085\u009f\u202a\u202e\u2066\u2069)", kA) + "], " +
           kMeta + "}",
       Report::Kind::kDetailed,
       {"\xC2\x80\xC2\x85\xC2\x9F\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9"}},
      {"an escaped key", "{\"build\": [{\"created_time\": \"\", \"\\u0066ile_path\": \"p\", "
                         "\"hashcode\": \"" + kA + "\"}], " + kMeta + "}",
       Report::Kind::kDetailed, {"p"}},
      {"utf-8 path", "{\"build\": [" + Entry("中文/ä.so", kA) + "], " + kMeta + "}",
       Report::Kind::kDetailed, {"中文/ä.so"}},
      {"surrounding white space", " \n\t{\"build\": null, " + kMeta + "}\r\n ",
       Report::Kind::kEmpty, {}},
  };
  for (const Case& c : cases) {
    Report r;
    std::string err;
    ASSERT_TRUE(ParseReport(c.text, &r, &err)) << c.name << ": " << err;
    EXPECT_EQ(r.kind, c.kind) << c.name;
    // Only detailed reports carry paths, so the empty path lists of the other cases are not
    // compared with anything.
    if (c.kind == Report::Kind::kDetailed) {
      // The sizes must agree before the loop, as it calls Path(i) for every expected path.
      ASSERT_EQ(r.size(), c.paths.size()) << c.name;
      for (size_t i = 0; i < c.paths.size(); ++i) EXPECT_EQ(r.Path(i), c.paths[i]) << c.name;
    }
  }
}

// A newer tessary may add members anywhere; what this reader knows of the
// report reads as before.
TEST(ReportReaderTest, PassesOverMembersItDoesNotKnow) {
  struct Case {
    std::string name;
    std::string text;
    Report::Kind kind;
  };
  const std::string nested = R"({"a": [1, 2.5e3, null, true, {"b": "\u0000\"}"}], "c": {}})";
  const std::vector<Case> cases = {
      {"top level, first", "{\"extra\": " + nested + ", \"build\": null, " + kMeta + "}",
       Report::Kind::kEmpty},
      {"top level, between and last",
       "{\"build\": [\"" + kA + "\"], \"x\": [], " + kMeta + ", \"y\": \"build\"}",
       Report::Kind::kBrief},
      {"top level, the same twice", "{\"x\": 1, \"build\": null, \"x\": 2, " + kMeta + "}",
       Report::Kind::kEmpty},
      {"metadata", R"({"build": null, "metadata": {"host": "h", "tool_version": "v0.1", "n": )" +
                       nested + "}}",
       Report::Kind::kEmpty},
      {"entries",
       R"({"build": [{"bytes": 7, "created_time": "", "file_path": "a", "hashcode": ")" + kA +
           R"(", "mode": )" + nested +
           R"(}, {"file_path": "b", "created_time": "", "hashcode": ")" + kB +
           R"(", "file_path2": null}], )" + kMeta + "}",
       Report::Kind::kDetailed},
  };
  for (const Case& c : cases) {
    Report r;
    std::string err;
    ASSERT_TRUE(ParseReport(c.text, &r, &err)) << c.name << ": " << err;
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.tool_version, "v0.1") << c.name;
    if (c.kind == Report::Kind::kEmpty) {
      EXPECT_EQ(r.size(), 0u) << c.name;
    }
    if (c.kind == Report::Kind::kBrief) {
      ASSERT_EQ(r.size(), 1u) << c.name;
      EXPECT_EQ(base::BlobIdToHex(r.ids[0]), kA) << c.name;
    }
    if (c.kind == Report::Kind::kDetailed) {
      ASSERT_EQ(r.size(), 2u) << c.name;
      EXPECT_EQ(r.Path(0), "a");
      EXPECT_EQ(r.Path(1), "b");
      EXPECT_EQ(base::BlobIdToHex(r.ids[0]), kA);
      EXPECT_EQ(base::BlobIdToHex(r.ids[1]), kB);
    }
  }
}

TEST(ReportReaderTest, SaysWhatIsWrongAndWhere) {
  struct Case {
    std::string text;
    std::string err;
  };
  const std::string e0 = Entry("a", kA);
  const std::vector<Case> cases = {
      {"", "empty file, not a tessary report"},
      {"   \n", "empty: no JSON value"},
      {"[]", "not a tessary report: the top level is an array, not an object"},
      {"\"build\"", "not a tessary report: the top level is a string, not an object"},
      {"{\"build\": null}", "not a tessary report: no \"metadata\" key at the top level"},
      {"{" + kMeta + "}", "not a tessary report: no \"build\" key at the top level"},
      {"{\"extra\": 1, " + kMeta + "}", "not a tessary report: no \"build\" key at the top level"},
      {"{\"build\": null, \"build\": null, " + kMeta + "}",
       "not a tessary report: the key \"build\" appears twice"},
      {"{\"build\": \"x\", " + kMeta + "}", "build: expected an array or null, got a string"},
      {"{\"build\": {}, " + kMeta + "}", "build: expected an array or null, got an object"},
      {"{\"build\": [1], " + kMeta + "}",
       "build[0]: expected an id string or an entry object, got a number"},
      {"{\"build\": [\"" + kA + "\", " + e0 + "], " + kMeta + "}",
       "build[1]: expected an id string like the entries before it, got an object"},
      {"{\"build\": [" + e0 + ", " + e0 + ", null], " + kMeta + "}",
       "build[2]: expected an object like the entries before it, got null"},
      {"{\"build\": [\"" + kA + "x\"], " + kMeta + "}",
       "build[0]: \"" + kA + "x\" is not an id (40 lowercase hex digits)"},
      {"{\"build\": [\"D6CEE66E2B0E9FBAFA79AD632B7DFF76E6E482D2\"], " + kMeta + "}",
       "build[0]: \"D6CEE66E2B0E9FBAFA79AD632B7DFF76E6E482D2\" is not an id (40 lowercase hex "
       "digits)"},
      {"{\"build\": [" + e0 + ", {\"file_path\": \"b\", \"created_time\": \"\"}], " + kMeta + "}",
       "build[1]: no \"hashcode\" key"},
      {"{\"build\": [{\"hashcode\": \"" + kA + "\", \"created_time\": \"\"}], " + kMeta + "}",
       "build[0]: no \"file_path\" key"},
      {"{\"build\": [{\"hashcode\": \"" + kA + "\", \"file_path\": \"\"}], " + kMeta + "}",
       "build[0]: no \"created_time\" key"},
      {"{\"build\": [{\"size\": 1}], " + kMeta + "}", "build[0]: no \"created_time\" key"},
      {"{\"build\": [{\"file_path\": \"a\", \"file_path\": \"b\"}], " + kMeta + "}",
       "build[0]: the key \"file_path\" appears twice"},
      {"{\"build\": [{\"created_time\": \"\", \"file_path\": \"a\", \"hashcode\": 7}], " + kMeta +
           "}",
       "build[0].hashcode: expected a string, got a number"},
      {"{\"build\": [{\"created_time\": \"\", \"file_path\": null}], " + kMeta + "}",
       "build[0].file_path: expected a string, got null"},
      {"{\"build\": [{\"created_time\": true}], " + kMeta + "}",
       "build[0].created_time: expected a string, got true or false"},
      {"{\"build\": null, \"metadata\": []}", "metadata: expected an object, got an array"},
      {"{\"build\": null, \"metadata\": {}}", "metadata: no \"tool_version\" key"},
      {"{\"build\": null, \"metadata\": {\"tool_version\": 1}}",
       "metadata.tool_version: expected a string, got a number"},
      {"{\"build\": null, \"metadata\": {\"host\": \"b\"}}", "metadata: no \"tool_version\" key"},
      {"{\"build\": null, \"metadata\": {\"host\": \"b\", \"tool_version\": 1}}",
       "metadata.tool_version: expected a string, got a number"},
      {"{\"build\": [{\"mode\": 1, \"file_path\": \"a\", \"mode\": 2, \"file_path\": \"b\"}], " +
           kMeta + "}",
       "build[0]: the key \"file_path\" appears twice"},
      {"{\"build\": null, \"extra\": [1, }, " + kMeta + "}",
       "not valid JSON: a value, comma, colon or bracket is missing or out of place"},
      {"{\"build\": null, \"metadata\": {\"x\": {\"a\" 1}, \"tool_version\": \"v\"}}",
       "not valid JSON: a value, comma, colon or bracket is missing or out of place"},
      {"{\"build\": [{\"x\": [tru], " + e0.substr(1) + "], " + kMeta + "}",
       "not valid JSON: a value, comma, colon or bracket is missing or out of place"},
      {"{\"build\": [{\"x\": \"\\q\", " + e0.substr(1) + "], " + kMeta + "}",
       "not valid JSON: a string has a bad escape"},
      {"{\"build\": null, \"x\": 1.e, " + kMeta + "}",
       "not valid JSON: a number is malformed or out of range"},
      {"{\"build\": null, \"x\": nul, " + kMeta + "}",
       "not valid JSON: a value, comma, colon or bracket is missing or out of place"},
      {"{\"build\": null, \"x\": " + std::string(2000, '[') + std::string(2000, ']') + ", " +
           kMeta + "}",
       "not valid JSON: nested too deeply"},
      {"{\"build\": [\"" + kA, "not valid JSON: a string is not closed (truncated?)"},
      {"{\"build\": [\"" + kA + "\"",
       "not valid JSON: the text does not end with the '}' of the report's object (truncated, or "
       "more text after it?)"},
      {"{\"build\": null, " + kMeta + "} x",
       "not valid JSON: the text does not end with the '}' of the report's object (truncated, or "
       "more text after it?)"},
      {"{\"build\": [[\"" + kA + "\"}",
       "build[0]: expected an id string or an entry object, got an array"},
      {"{\"build\": [\"" + kA + "\", }",
       "not valid JSON: a value, comma, colon or bracket is missing or out of place"},
      {"{\"build\": [" + e0 + "], \"metadata\": {\"tool_version\": \"v0.1\"}",
       "not valid JSON: a value, comma, colon or bracket is missing or out of place"},
      {"{\"build\": [" + Entry("a\xff", kA) + "], " + kMeta + "}", "not valid UTF-8"},
      {"{\"build\": [" + Entry("a\\x", kA) + "], " + kMeta + "}",
       "not valid JSON: a string has a bad escape"},
      {"{\"build\": [" + Entry("a\\ud800", kA) + "], " + kMeta + "}",
       "not valid JSON: a string has a bad escape"},
      {"{\"build\": [" + Entry("a\tb", kA) + "], " + kMeta + "}",
       "not valid JSON: a string holds a raw control character"},
      {"{\"build\": null, " + kMeta + "} {}",
       "not valid JSON: more text after the report's object"},
      {"{\"build\": nul, " + kMeta + "}",
       "not valid JSON: the value of \"build\" is neither null nor an array"},
      {"{\"build\": [\"" + kA + "\" \"" + kB + "\"], " + kMeta + "}",
       "not valid JSON: a value, comma, colon or bracket is missing or out of place"},
  };
  for (const Case& c : cases) {
    Report r;
    std::string err;
    EXPECT_FALSE(ParseReport(c.text, &r, &err)) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
  }
}

// An entry of a report made with -digests: the members in name order, each
// digest of one repeated digit; `extra` replaces the digests' members.
std::string DigestEntry(const std::string& path, char d, const std::string& extra = "") {
  const std::string digests =
      extra.empty() ? R"(, "gitoid_sha256": ")" + std::string(64, d) + R"(", "md5": ")" +
                          std::string(32, d) + R"(", "sha1": ")" + std::string(40, d) +
                          R"(", "sha256": ")" + std::string(64, d) + R"(", "size": 12)"
                    : extra;
  return R"({"created_time": "", "file_path": ")" + path + R"(", "hashcode": ")" + kA + "\"" +
         digests + "}";
}

TEST(ReportReaderTest, ReadsTheDigestsOfEachEntry) {
  const std::string text = "{\"build\": [" + DigestEntry("a", '1') + ", " +
                           DigestEntry("b", 'e', R"(, "size": 0, "sha256": ")" +
                                                     std::string(64, 'c') + R"(", "sha1": ")" +
                                                     std::string(40, 'b') + R"(", "md5": ")" +
                                                     std::string(32, 'd') +
                                                     R"(", "gitoid_sha256": ")" +
                                                     std::string(64, 'a') + "\"") +
                           "], " + kMeta + "}";
  Report r;
  std::string err;
  ASSERT_TRUE(ParseReport(text, &r, &err)) << err;
  ASSERT_EQ(r.digests.size(), 2u);
  const auto all = [](const auto& bytes, uint8_t b) {
    for (const uint8_t x : bytes) {
      if (x != b) return false;
    }
    return true;
  };
  EXPECT_TRUE(all(r.digests[0].gitoid_sha256, 0x11));
  EXPECT_TRUE(all(r.digests[0].md5, 0x11));
  EXPECT_TRUE(all(r.digests[0].sha1, 0x11));
  EXPECT_TRUE(all(r.digests[0].sha256, 0x11));
  EXPECT_EQ(r.digests[0].size, 12u);
  EXPECT_TRUE(all(r.digests[1].gitoid_sha256, 0xaa));
  EXPECT_TRUE(all(r.digests[1].sha1, 0xbb));
  EXPECT_TRUE(all(r.digests[1].sha256, 0xcc));
  EXPECT_TRUE(all(r.digests[1].md5, 0xdd));
  EXPECT_EQ(r.digests[1].size, 0u);

  const std::string large = "{\"build\": [" +
                            DigestEntry("a", '0', R"(, "gitoid_sha256": ")" + std::string(64, '0') +
                                                      R"(", "md5": ")" + std::string(32, '0') +
                                                      R"(", "sha1": ")" + std::string(40, '0') +
                                                      R"(", "sha256": ")" + std::string(64, '0') +
                                                      R"(", "size": 18446744073709551615)") +
                            "], " + kMeta + "}";
  ASSERT_TRUE(ParseReport(large, &r, &err)) << err;
  ASSERT_EQ(r.digests.size(), 1u);
  EXPECT_EQ(r.digests[0].size, 18446744073709551615u);

  ASSERT_TRUE(ParseReport("{\"build\": [" + Entry("a", kA) + "], " + kMeta + "}", &r, &err));
  EXPECT_FALSE(r.has_digests());
}

// Digests that disagree in length, kind or presence would give a document
// that names some files wrongly or not at all.
TEST(ReportReaderTest, RefusesDigestsThatDisagree) {
  struct Case {
    std::string entries;
    std::string err;
  };
  const std::string a = DigestEntry("a", '1');
  const std::string hex64(64, '2'), hex40(40, '2'), hex32(32, '2');
  // The digests of an entry with the one member `member` replaced by `value`.
  const auto with = [&](const std::string& member, const std::string& value) {
    std::string m = R"(, "gitoid_sha256": ")" + hex64 + R"(", "md5": ")" + hex32 +
                    R"(", "sha1": ")" + hex40 + R"(", "sha256": ")" + hex64 + R"(", "size": 3)";
    const size_t at = m.find("\"" + member + "\": ") + member.size() + 4;
    const size_t end = m.find(", \"", at);
    m.replace(at, (end == std::string::npos ? m.size() : end) - at, value);
    return DigestEntry("b", '2', m);
  };
  const std::vector<Case> cases = {
      {a + ", " + with("sha256", "\"" + hex40 + "\""),
       "build[1].sha256: expected 64 lowercase hex digits, got \"" + hex40 + "\""},
      {a + ", " + with("sha1", "\"" + hex64 + "\""),
       "build[1].sha1: expected 40 lowercase hex digits, got \"" + hex64 + "\""},
      {with("sha1", "\"" + std::string(80, 'b') + "\""),
       "build[0].sha1: expected 40 lowercase hex digits, got \"" + std::string(72, 'b') +
           "\"..."},
      {with("md5", "\"" + std::string(31, 'a') + "\""),
       "build[0].md5: expected 32 lowercase hex digits, got \"" + std::string(31, 'a') + "\""},
      {with("md5", "\"" + std::string(100, 'a') + "\""),
       "build[0].md5: expected 32 lowercase hex digits, got \"" + std::string(72, 'a') +
           "\"..."},
      {with("gitoid_sha256", "\"" + std::string(64, 'A') + "\""),
       "build[0].gitoid_sha256: expected 64 lowercase hex digits, got \"" +
           std::string(64, 'A') + "\""},
      {with("sha256", "\"" + std::string(63, '0') + "g\""),
       "build[0].sha256: expected 64 lowercase hex digits, got \"" + std::string(63, '0') +
           "g\""},
      {with("sha1", "null"), "build[0].sha1: expected a string, got null"},
      {with("size", "\"3\""), "build[0].size: expected a whole number of bytes, got a string"},
      {with("size", "1.5"), "build[0].size: expected a whole number of bytes, got \"1.5\""},
      {with("size", "-1"), "build[0].size: expected a whole number of bytes, got \"-1\""},
      {with("size", "3e2"), "build[0].size: expected a whole number of bytes, got \"3e2\""},
      {with("size", "18446744073709551616"),
       "build[0].size: expected a whole number of bytes, got \"18446744073709551616\""},
      {with("size", "1.e"), "not valid JSON: a number is malformed or out of range"},
      {DigestEntry("a", '1', R"(, "md5": ")" + hex32 + "\""),
       "build[0]: no \"gitoid_sha256\" key, which an entry with digests has"},
      {DigestEntry("a", '1', R"(, "gitoid_sha256": ")" + hex64 + R"(", "md5": ")" + hex32 +
                                 R"(", "sha1": ")" + hex40 + R"(", "sha256": ")" + hex64 + "\""),
       "build[0]: no \"size\" key, which an entry with digests has"},
      {DigestEntry("a", '1', R"(, "size": 1, "size": 1)"),
       "build[0]: the key \"size\" appears twice"},
      {a + ", " + Entry("b", kA), "build[1]: no digests, unlike the entries before it"},
      {Entry("b", kA) + ", " + Entry("c", kA) + ", " + a,
       "build[2]: has digests, unlike the entries before it"},
  };
  for (const Case& c : cases) {
    Report r;
    std::string err;
    const std::string text = "{\"build\": [" + c.entries + "], " + kMeta + "}";
    EXPECT_FALSE(ParseReport(text, &r, &err)) << text;
    EXPECT_EQ(err, c.err) << text;
  }
}

TEST(ReportReaderTest, TakesOnlyPathsAsTessaryWritesThem) {
  // As tessary writes them: "." for a scan of one file, else names below
  // the tree, whatever bytes they hold, and members of archives after a
  // "//", a ".." among their names as the archive gives it.
  for (const std::string path : {".", "a", "lib/x.so", "...", ".a/..b/b..", " /\\u202e",
                                  "a\\\\b\\t.so", "a.deb//usr/bin/ls", "a//b",
                                  "a.tar//b.zip//lib/x.so", "a.tar//../../etc/x", "a.tar//..",
                                  "x/a.tar//b/..//..",
                                  // A scan of an archive names its members from the top.
                                  "../up.so", "..", "lib/../../etc/x.so", "\\u002e\\u002e/x",
                                  "../a.tar//x"}) {
    Report r;
    std::string err;
    EXPECT_TRUE(ParseReport("{\"build\": [" + Entry(path, kA) + "], " + kMeta + "}", &r, &err))
        << path << ": " << err;
  }
  const std::string rule =
      " is not a path as tessary writes them: names joined by single slashes, none of them "
      "empty or ., with // before the names of each archive's member, or . alone";
  struct Case {
    std::string path;  // as JSON writes it
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"/abs.so", "\"/abs.so\""},
      {"/", "\"/\""},
      {"./a", "\"./a\""},
      {"a/./b", "\"a/./b\""},
      {"a/", "\"a/\""},
      // Names none empty or ".", in the tree and in archives.
      {"//x", "\"//x\""},
      {"a.tar//", "\"a.tar//\""},
      {"a.tar///x", "\"a.tar///x\""},
      {"a.tar//x/", "\"a.tar//x/\""},
      {"a.tar//./x", "\"a.tar//./x\""},
      {"a.tar//x/.", "\"a.tar//x/.\""},
      {"a.tar//b.zip//", "\"a.tar//b.zip//\""},
      {"a.tar////x", "\"a.tar////x\""},
      {".//x", "\".//x\""},
  };
  for (const Case& c : cases) {
    Report r;
    std::string err;
    EXPECT_FALSE(ParseReport("{\"build\": [" + Entry("ok", kA) + ", " + Entry(c.path, kB) + "], " +
                                 kMeta + "}",
                             &r, &err))
        << c.path;
    EXPECT_EQ(err, "build[1].file_path: " + c.shown + rule) << c.path;
  }
}

TEST(ReportReaderTest, ReadsFilesAndNamesThemInErrors) {
  TempDir dir;
  const std::string good = dir.Sub("good.json");
  const std::string text = "{\"build\": [" + Entry("lib/x.so", kA) + "], " + kMeta + "}";
  WriteFile(good, text);
  Report r;
  std::string err;
  ASSERT_TRUE(ReadReport(good, &r, &err)) << err;
  EXPECT_EQ(r.Path(0), "lib/x.so");

  WriteFile(dir.Sub("empty.json"), "");
  WriteFile(dir.Sub("bad.json"), "{\"build\": 3, " + kMeta + "}");
  struct Case {
    std::string path;
    std::string err;
  };
  const std::vector<Case> cases = {
      {dir.Sub("missing.json"), "open " + dir.Sub("missing.json") + ": no such file or directory"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
      {dir.Sub("empty.json"), dir.Sub("empty.json") + ": empty file, not a tessary report"},
      {dir.Sub("bad.json"),
       dir.Sub("bad.json") + ": build: expected an array or null, got a number"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ReadReport(c.path, &r, &err)) << c.path;
    EXPECT_EQ(err, c.err);
  }
}

// The limit is inclusive: 4294967295 bytes, the largest 32-bit unsigned value, is still allowed,
// and this file is one byte over it.
TEST(ReportReaderTest, RefusesAFileTooLargeWithoutReadingIt) {
  TempDir dir;
  const std::string path = dir.Sub("huge.json");
  // truncate does not create files, so an empty one is made first and then stretched. The limit is
  // cast to off_t before 1 is added, so the sum is done in the type of a file offset and not in
  // that of the constant, where 32 bits would wrap to 0.
  WriteFile(path, "");
  // Sparse: no disk space, and the reader must not try to hold it.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxReportBytes) + 1), 0);
  Report r;
  std::string err;
  EXPECT_FALSE(ReadReport(path, &r, &err));
  // The message gives both the actual size and the limit, which is only possible if the size is
  // known before reading.
  EXPECT_EQ(err, path + ": 4294967296 bytes, more than the 4294967295 a report may have");
}

TEST(ReportReaderTest, ReadsAReportFromAPipe) {
  // Not a regular file: read as it comes, in growing pieces.
  std::string text = "{\"build\": [";
  // The first entry gets no comma before it. An entry takes about 120 bytes, so the text passes
  // 350,000 bytes, well over the 64 KiB a Linux pipe holds by default. The reader therefore cannot
  // get it all in one read, and a pipe has no file size to plan a buffer by.
  for (int i = 0; i < 3000; ++i) text += (i ? ", " : "") + Entry("dir/f" + std::to_string(i), kB);
  text += "], " + kMeta + "}";
  TempDir dir;
  WriteFile(dir.Sub("r.json"), text);
  // A named pipe, as /dev/stdin would be.
  const std::string fifo = dir.Sub("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer has to run beside the reader. Opening a named pipe for writing waits until someone
  // opens it for reading, and the reverse, so running cat to its end before calling ReadReport
  // would hang. The relative names in the command work because the child starts in the temporary
  // directory.
  testing::Child writer = testing::Spawn({"sh", "-c", "cat r.json > fifo"}, dir.path());
  Report r;
  std::string err;
  ASSERT_TRUE(ReadReport(fifo, &r, &err)) << err;
  // This comes after the read because cat cannot end while part of the text is still waiting for
  // room in the pipe.
  testing::Finish(&writer);
  ASSERT_EQ(r.size(), 3000u);
  // The last path shows that the end of the text arrived intact, and the count above that no entry
  // was lost between pieces.
  EXPECT_EQ(r.Path(2999), "dir/f2999");
}

}  // namespace
}  // namespace tessary::report_tool
