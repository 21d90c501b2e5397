#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessary::base {
namespace {

TEST(QuoteTest, EscapesExactlyWhatCannotBeShown) {
  struct Case {
    std::string input;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"abc 123 ~", R"("abc 123 ~")"},
      {"say \"hi\" \\", R"("say \"hi\" \\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      // C1 controls decode fine but are not printable; above 0x7f they take \u.
      {"\xc2\x80\xc2\x9f", R"("\u0080\u009f")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\x80z", R"("\x80z")"},
      // Overlong forms of '/' are refused byte by byte.
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      // A truncated sequence does not swallow the byte after it.
      {"\xe4\xb8", R"("\xe4\xb8")"},
      {"\xe4\xb8z", R"("\xe4\xb8z")"},
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
      // U+D800 encoded directly, and a code point above U+10FFFF.
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"中文路径，（必填）。", R"("中文路径，（必填）。")"},
      {"café é", R"("café é")"},
      {"😀𝄞", R"("😀𝄞")"},
      {"\xef\xbf\xbd", R"("�")"},
      {"a\xc2\xa0" "b", R"("a\u00a0b")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xef\xbf\xbe", R"("\ufffe")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.input), c.quoted) << "input " << c.quoted;
  }
}

TEST(QuoteTest, ReadsNoFurtherThanTheView) {
  // The bytes after the view would complete the sequence.
  EXPECT_EQ(Quote(std::string_view("\xe4\xb8\xad", 2)), R"("\xe4\xb8")");
}

// Only what a terminal acts on is escaped; every other byte, backslashes
// and invalid UTF-8 above 0x9f included, is written as it is.
TEST(EscapeForTerminalTest, EscapesOnlyWhatATerminalActsOn) {
  struct Case {
    std::string input;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"tree/lib/a.so", "tree/lib/a.so"},
      {"back\\slash \"quoted\" ~", "back\\slash \"quoted\" ~"},
      {"\a\b\f\n\r\t\v", R"(\a\b\f\n\r\t\v)"},
      {std::string("\x00\x01\x1f", 3), R"(\x00\x01\x1f)"},
      {"\x1b[2J\x1b[H\x1b[31mFAKE-OK\x1b[0m", R"(\x1b[2J\x1b[H\x1b[31mFAKE-OK\x1b[0m)"},
      {"\x1b]52;c;aGk=\a", R"(\x1b]52;c;aGk=\a)"},
      {"a\x7f", R"(a\x7f)"},
      // C1 controls, as UTF-8 and as single bytes a terminal may take for them.
      {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", R"(\u0080\u0085\u009b\u009f)"},
      {"\x9b" "31m \x80 \x9f", R"(\x9b31m \x80 \x9f)"},
      // Bidirectional embeddings, overrides and isolates, and their neighbours.
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9", R"(\u202a\u202e\u2066\u2069)"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // Other invalid UTF-8 and printable text are kept byte for byte.
      {"\xff\xfe\xa0\xc0\xaf", "\xff\xfe\xa0\xc0\xaf"},
      {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
      // A sequence cut short leaves its bytes single: 0x80 to 0x9f escaped.
      {"\xe2\x80", "\xe2\\x80"},
      {"\xc2" "a", "\xc2" "a"},
      {"\xe4\xb8\x9b", "\xe4\xb8\x9b"},
      {"中文路径，（必填）。", "中文路径，（必填）。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeForTerminal(c.input), c.written) << Quote(c.input);
  }
}

TEST(IsPrintTest, FollowsGeneralCategories) {
  struct Case {
    char32_t rune;
    bool printable;
  };
  const std::vector<Case> cases = {
      {U' ', true},        {U'~', true},         {0x1F, false},     {0x7F, false},
      {0xA0, false},       {0xA1, true},         {0xAD, false},     {0x0300, true},  // Mn
      {0x0488, true},      {0x00B2, true},       {0x0378, false},   {0x2028, false},
      {0x3000, false},     {0x200B, false},      {0x4E00, true},    {0x9FFF, true},
      {0xAC00, true},      {0xD7A3, true},       {0xD7A4, false},   {0xD800, false},
      {0xDFFF, false},     {0xE000, false},      {0xFFFD, true},    {0xFFFE, false},
      {0x1F600, true},     {0x2A6DF, true},      {0x2A6E0, false},  {0x31350, true},
      {0x323AF, true},     {0x323B0, false},     {0xE0100, true},   {0xE01EF, true},
      {0xE01F0, false},    {0xF0000, false},     {0x10FFFF, false}, {0x110000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPrint(c.rune), c.printable) << "U+" << std::hex << static_cast<unsigned>(c.rune);
  }
}

TEST(CodePointWithCharTest, ShowsCharacterOnlyWhenPrintable) {
  struct Case {
    char32_t rune;
    std::string text;
  };
  const std::vector<Case> cases = {
      {U'g', "U+0067 'g'"},          {U'\'', "U+0027 '''"},         {0, "U+0000"},
      {0xA0, "U+00A0"},              {0x4E2D, "U+4E2D '中'"},       {0xFEFF, "U+FEFF"},
      {0x1F600, "U+1F600 '😀'"},     {0x10FFFF, "U+10FFFF"},        {0x110000, "U+110000"},
      {0xFFFFFFFF, "U+FFFFFFFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodePointWithChar(c.rune), c.text);
  }
}

}  // namespace
}  // namespace tessary::base
