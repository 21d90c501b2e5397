#include "base/quote.h"

#include "base/hex.h"
#include "base/printable.h"
#include "base/short_escape.h"
#include "base/utf8.h"
#include "base/utf8_encode.h"

namespace tessary::base {
namespace {

/// Appends one valid code point, escaped when it cannot be shown as is.
void AppendEscapedRune(std::string& out, char32_t r) {
  if (r == '"' || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendUtf8(out, r);
    return;
  }
  if (AppendShortEscape(out, r)) return;
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHexDigits(&out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHexDigits(&out, r, 4);
  } else {
    out += "\\U";
    AppendHexDigits(&out, r, 8);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    const Rune d = DecodeRune(s);
    if (d.valid) {
      AppendEscapedRune(out, d.rune);
    } else {
      out += "\\x";
      AppendHexDigits(&out, static_cast<unsigned char>(s[0]), 2);
    }
    s.remove_prefix(d.width);
  }
  out += '"';
  return out;
}

}  // namespace tessary::base
