// Hexadecimal text: bytes and numbers written as hex digits, and pairs of
// hex digits read back as bytes. The writing and the strict reading are
// inline, since a report writes or reads an id for each of its entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessary::base {

/// The sixteen hex digits, indexed by value.
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

enum class HexCase { kLower, kUpper };

/// Writes the two lower-case hex digits of each byte of `bytes`, the high
/// half first, at `out`, which has room for 2 * bytes.size() characters.
/// Returns the end of what it wrote.
inline char* WriteHex(std::span<const unsigned char> bytes, char* out) {
  for (const unsigned char b : bytes) {
    *out++ = kLowerHexDigits[b >> 4];
    *out++ = kLowerHexDigits[b & 15];
  }
  return out;
}

/// Appends the two lower-case hex digits of each byte of `bytes`.
inline void AppendHex(std::string* out, std::span<const unsigned char> bytes) {
  const size_t at = out->size();
  out->resize(at + 2 * bytes.size());
  WriteHex(bytes, out->data() + at);
}

/// Appends `value` as exactly `digits` hex digits (at most 8), the most
/// significant first: 0x7 with two digits is "07".
inline void AppendHexDigits(std::string* out, std::uint32_t value, int digits,
                            HexCase letters = HexCase::kLower) {
  const char* const alphabet = letters == HexCase::kLower ? kLowerHexDigits : kUpperHexDigits;
  // One growth of the string for all the digits, written from the last.
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(digits));
  char* const first = out->data() + at;
  for (char* p = first + digits; p != first; value >>= 4) *--p = alphabet[value & 15];
}

namespace hex_internal {

// For each byte: the value of a lower-case digit; 0x10 with the value of
// an upper-case one; 0xff for every other byte. One lookup a digit tells
// both its value and whether the strict reading takes it.
inline constexpr std::array<std::uint8_t, 256> kDigitValue = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(0xff);
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) {
    t[static_cast<size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
    t[static_cast<size_t>(c - 'a' + 'A')] = static_cast<std::uint8_t>(0x10 | (c - 'a' + 10));
  }
  return t;
}();

}  // namespace hex_internal

/// The value of the hex digit `c` (0-9, a-f or A-F), or -1 for any other
/// character.
inline int HexDigitValue(char c) {
  const std::uint8_t v = hex_internal::kDigitValue[static_cast<unsigned char>(c)];
  return v == 0xff ? -1 : v & 15;
}

/// Decodes `hex`, exactly 2 * out.size() lower-case hex digits, into `out`.
/// Returns false for any other text, upper-case digits included; `out` then
/// holds nothing of use. It does not branch on the digits: a report has an
/// id to read for each of its entries.
inline bool DecodeLowerHex(std::string_view hex, std::span<unsigned char> out) {
  if (hex.size() != 2 * out.size()) return false;
  std::uint8_t bad = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t hi = hex_internal::kDigitValue[static_cast<unsigned char>(hex[2 * i])];
    const std::uint8_t lo = hex_internal::kDigitValue[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= static_cast<std::uint8_t>(hi | lo);
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return (bad & 0xf0) == 0;
}

/// Decodes `hex`, pairs of hex digits in either case, into `*bytes` (what it
/// held is dropped), as Go's hex.DecodeString does. Returns false for the
/// first fault from the left, with `*err` set to Go's text:
/// "encoding/hex: invalid byte: U+0067 'g'" (the byte as CodePointWithChar
/// writes it) for a byte that is not a hex digit, "encoding/hex: odd length
/// hex string" for a digit left without a partner at the end. `*bytes` then
/// holds the pairs before the fault.
bool DecodeHex(std::string_view hex, std::string* bytes, std::string* err);

}  // namespace tessary::base
