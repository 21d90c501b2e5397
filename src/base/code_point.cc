#include "base/code_point.h"

#include <cstdint>

#include "base/hex.h"
#include "base/printable.h"
#include "base/utf8_encode.h"

namespace tessary::base {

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
