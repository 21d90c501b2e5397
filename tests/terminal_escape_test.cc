#include "base/terminal_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/quote.h"

namespace tessary::base {
namespace {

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
      {"\x9b"
       "31m \x80 \x9f",
       R"(\x9b31m \x80 \x9f)"},
      // Bidirectional embeddings, overrides and isolates, and their neighbours.
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9", R"(\u202a\u202e\u2066\u2069)"},
      {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      // Other invalid UTF-8 and printable text are kept byte for byte.
      {"\xff\xfe\xa0\xc0\xaf", "\xff\xfe\xa0\xc0\xaf"},
      {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
      // A sequence cut short leaves its bytes single: 0x80 to 0x9f escaped.
      {"\xe2\x80", "\xe2\\x80"},
      {"\xc2"
       "a",
       "\xc2"
       "a"},
      {"\xe4\xb8\x9b", "\xe4\xb8\x9b"},
      {"中文路径，（必填）。", "中文路径，（必填）。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeForTerminal(c.input), c.written) << Quote(c.input);
  }
}

}  // namespace
}  // namespace tessary::base
