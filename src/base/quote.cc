#include "base/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/hex.h"
#include "base/utf8.h"

namespace tessary::base {
namespace {

/// An inclusive range of printable code points.
struct PrintRange {
  char32_t first;
  char32_t last;
};

/// Printable code points, generated from the Unicode character database so
/// the answer is a lookup rather than hand-kept category logic.
constexpr PrintRange kPrintRanges[] = {
#include "base/print_table.inc"
};

/// Appends the UTF-8 form of a valid code point.
void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

/// Appends the two-character escape of \a \b \f \n \r \t or \v; false for
/// anything else.
bool AppendShortEscape(std::string& out, char32_t r) {
  static constexpr char kShort[] = "abtnvfr";  // for 7 to 13
  if (r < '\a' || r > '\r') return false;
  out += '\\';
  out += kShort[r - '\a'];
  return true;
}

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

bool IsPrint(char32_t r) {
  // The first range whose end is not below r is the only one that can hold it.
  const auto* it = std::lower_bound(std::begin(kPrintRanges), std::end(kPrintRanges), r,
                                    [](const PrintRange& range, char32_t c) { return range.last < c; });
  return it != std::end(kPrintRanges) && it->first <= r;
}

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

std::string CodePointWithChar(char32_t r) {
  std::string out = "U+";
  int digits = 4;
  while (digits < 8 && (static_cast<std::uint32_t>(r) >> (digits * 4)) != 0) ++digits;
  AppendHexDigits(&out, r, digits, HexCase::kUpper);
  if (IsPrint(r)) {
    out += " '";
    AppendUtf8(out, r);
    out += '\'';
  }
  return out;
}

}  // namespace tessary::base
