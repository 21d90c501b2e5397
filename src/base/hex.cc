#include "base/hex.h"

#include "base/code_point.h"

namespace tessary::base {
namespace {

std::string InvalidByte(char c) {
  return "encoding/hex: invalid byte: " + CodePointWithChar(static_cast<unsigned char>(c));
}

}  // namespace

bool DecodeHex(std::string_view hex, std::string* bytes, std::string* err) {
  bytes->clear();
  size_t j = 1;
  for (; j < hex.size(); j += 2) {
    const int hi = HexDigitValue(hex[j - 1]);
    const int lo = HexDigitValue(hex[j]);
    if (hi < 0) return *err = InvalidByte(hex[j - 1]), false;
    if (lo < 0) return *err = InvalidByte(hex[j]), false;
    bytes->push_back(static_cast<char>(hi << 4 | lo));
  }
  if (hex.size() % 2 == 1) {
    // A bad digit is the earlier fault, so it is reported before the length.
    const char last = hex.back();
    *err = HexDigitValue(last) < 0 ? InvalidByte(last) : "encoding/hex: odd length hex string";
    return false;
  }
  return true;
}

}  // namespace tessary::base
