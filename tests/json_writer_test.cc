#include "json/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "business_cus/report.h"

namespace tessary::json {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  AppendJsonString(&out, s);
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
  AppendJsonString(&out, "y");
  EXPECT_EQ(out, "x\"y\"");
}

}  // namespace
}  // namespace tessary::json
