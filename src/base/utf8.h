// Decoding UTF-8 one code point at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessary::base {

/// A code point decoded from UTF-8 and the bytes it took. `valid` is false
/// for a byte that does not start a well-formed sequence; `width` is then 1
/// and `rune` U+FFFD.
struct Rune {
  char32_t rune;
  size_t width;
  bool valid;
};

/// Decodes the sequence at the start of non-empty `s`. Overlong forms,
/// surrogates and code points above U+10FFFF are not well-formed: the
/// allowed ranges of the second byte leave them out, so each of their bytes
/// is refused on its own.
inline Rune DecodeRune(std::string_view s) {
  constexpr Rune kInvalid{0xFFFD, 1, false};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t width = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t rune = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    rune = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    rune = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    rune = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  if (s.size() < width) return kInvalid;
  for (size_t i = 1; i < width; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return kInvalid;
    lo = 0x80;
    hi = 0xBF;
    rune = (rune << 6) | (b & 0x3Fu);
  }
  return {rune, width, true};
}

/// Whether all of `s` is well-formed UTF-8.
inline bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    if (!r.valid) return false;
    s.remove_prefix(r.width);
  }
  return true;
}

}  // namespace tessary::base
