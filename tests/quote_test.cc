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

}  // namespace
}  // namespace tessary::base
