#include "base/terminal_escape.h"

#include <algorithm>

#include "base/hex.h"
#include "base/short_escape.h"
#include "base/utf8.h"

namespace tessary::base {
namespace {

// Whether a terminal may act on the code point: a C1 control, or a
// bidirectional embedding, override or isolate, which reorder what follows.
bool IsTerminalControl(char32_t r) {
  return (r >= 0x80 && r <= 0x9F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

void AppendEscapedByte(std::string& out, unsigned char b) {
  if (AppendShortEscape(out, b)) return;
  out += "\\x";
  AppendHexDigits(&out, b, 2);
}

}  // namespace

std::string EscapeForTerminal(std::string_view s) {
  // Most names are plain ASCII text: nothing to look at more closely.
  const auto plain = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  };
  if (std::all_of(s.begin(), s.end(), plain)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) {
        AppendEscapedByte(out, b);
      } else {
        out += static_cast<char>(b);
      }
      s.remove_prefix(1);
      continue;
    }
    const Rune d = DecodeRune(s);
    if (!d.valid) {
      if (b <= 0x9F) {
        AppendEscapedByte(out, b);
      } else {
        out += static_cast<char>(b);
      }
    } else if (IsTerminalControl(d.rune)) {
      out += "\\u";
      AppendHexDigits(&out, d.rune, 4);
    } else {
      out.append(s.substr(0, d.width));
    }
    s.remove_prefix(d.width);
  }
  return out;
}

}  // namespace tessary::base
