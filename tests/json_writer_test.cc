#include "json/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "business_cus/report.h"

namespace tessary::business_cus {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendJsonString(&out, s);
  return out;
}

TEST(AppendJsonStringTest, Table) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;  // without the quotes
  };
  const std::vector<Case> cases = {
      {"plain", "lib/a-b_c.so 1", "lib/a-b_c.so 1"},
      {"empty", "", ""},
      {"quote and backslash", "a\"b\\c", R"(a\"b\\c)"},
      {"short escapes", "\n\r\t\b\f", R"(\n\r\t\b\f)"},
      {"other controls", std::string("\0\x01\x1f\x0b", 4), R"(\u0000\u0001\u001f\u000b)"},
      {"delete kept", "\x7f", "\x7f"},
      {"html characters", "<a>&", R"(\u003ca\u003e\u0026)"},
      {"line and paragraph separators", "\u2028x\u2029", R"(\u2028x\u2029)"},
      {"other punctuation kept", "\u2027\u202a", "\u2027\u202a"},
      {"chinese kept", "中文", "中文"},
      {"four-byte kept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"largest code point kept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"stray byte", "a\xff" "b", R"(a\ufffdb)"},
      {"lone continuation", "\x80", R"(\ufffd)"},
      {"truncated sequence", "\xe4\xb8", R"(\ufffd\ufffd)"},
      {"truncated then ascii", "\xe4\xb8" "a", R"(\ufffd\ufffda)"},
      {"overlong two-byte", "\xc0\xaf", R"(\ufffd\ufffd)"},
      {"overlong three-byte", "\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd)"},
      {"surrogate", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"above the largest code point", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"invalid then valid", "\xff中", R"(\ufffd中)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quoted(c.in), "\"" + c.want + "\"");
  }
}

TEST(AppendJsonStringTest, Appends) {
  std::string out = "x";
  json::AppendJsonString(&out, "y");
  EXPECT_EQ(out, "x\"y\"");
}

TEST(EncodeReportTest, Brief) {
  ReportDocument doc;
  doc.brief = true;
  doc.tool_version = "v0.1";
  doc.build = std::vector<Entry>{{"h1", "ignored", "ignored"}, {"h2", "", ""}};
  EXPECT_EQ(EncodeReport(doc),
            "{\n"
            "  \"build\": [\n"
            "    \"h1\",\n"
            "    \"h2\"\n"
            "  ],\n"
            "  \"metadata\": {\n"
            "    \"tool_version\": \"v0.1\"\n"
            "  }\n"
            "}");
}

TEST(EncodeReportTest, NoBuild) {
  for (bool brief : {true, false}) {
    SCOPED_TRACE(brief ? "brief" : "detailed");
    ReportDocument doc;
    doc.brief = brief;
    doc.tool_version = "v0.1";
    EXPECT_EQ(EncodeReport(doc),
              "{\n"
              "  \"build\": null,\n"
              "  \"metadata\": {\n"
              "    \"tool_version\": \"v0.1\"\n"
              "  }\n"
              "}");
  }
}

TEST(EncodeReportTest, Detailed) {
  ReportDocument doc;
  doc.brief = false;
  doc.tool_version = "v<1>";
  doc.build = std::vector<Entry>{{"h1", "lib/a&b.so", "2024-01-02 03:04:05"},
                                 {"h2", ".", "1999-12-31 23:59:59"}};
  EXPECT_EQ(EncodeReport(doc),
            "{\n"
            "  \"build\": [\n"
            "    {\n"
            "      \"created_time\": \"2024-01-02 03:04:05\",\n"
            "      \"file_path\": \"lib/a\\u0026b.so\",\n"
            "      \"hashcode\": \"h1\"\n"
            "    },\n"
            "    {\n"
            "      \"created_time\": \"1999-12-31 23:59:59\",\n"
            "      \"file_path\": \".\",\n"
            "      \"hashcode\": \"h2\"\n"
            "    }\n"
            "  ],\n"
            "  \"metadata\": {\n"
            "    \"tool_version\": \"v\\u003c1\\u003e\"\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace tessary::business_cus

namespace tessary::business_cus {
namespace {

// A long report goes out in pieces; put together they are the same text as
// a short one's layout, entry after entry.
TEST(EncodeReportTest, LongReportInPieces) {
  constexpr size_t kCount = 40000;  // well over a megabyte of text
  std::string want = "{\n  \"build\": [\n";
  for (size_t i = 0; i < kCount; ++i) {
    want += "    {\n      \"created_time\": \"t" + std::to_string(i) + "\",\n      \"file_path\": \"p\\u003c" +
            std::to_string(i) + "\",\n      \"hashcode\": \"h" + std::to_string(i) + "\"\n    }";
    want += i + 1 < kCount ? ",\n" : "\n";
  }
  want += "  ],\n  \"metadata\": {\n    \"tool_version\": \"v0.1\"\n  }\n}";

  std::vector<std::string> pieces;
  EncodeReport(
      false, kCount,
      [](size_t i, Entry* e) {
        *e = {"h" + std::to_string(i), "p<" + std::to_string(i), "t" + std::to_string(i)};
      },
      "v0.1", [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_GT(pieces.size(), 2u);
  std::string got;
  for (const std::string& p : pieces) {
    EXPECT_LE(p.size(), (2u << 20)) << "a piece is not the whole text";
    got += p;
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tessary::business_cus
