// Hex digits written and read: bytes, fixed-width numbers, Go's decoder
// with its error texts, the strict reading of ids, and a blob id's hex form.
#include "base/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/blob_id.h"

namespace tessary::base {
namespace {

// The span points into `s` and owns nothing, so the string must outlive its use; a temporary such
// as AllBytes() lasts to the end of the full expression, which is enough when it is wrapped inside
// the call itself.
std::span<const unsigned char> Bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Every byte value once, in order.
std::string AllBytes() {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  return all;
}

TEST(HexTest, AppendsTwoLowerCaseDigitsPerByte) {
  struct Case {
    std::string bytes;
    std::string hex;
  };
  // The bytes sit where a digit turns into a letter (0x09, 0x0a), where a leading zero must stay
  // (0x0f), and either side of 0x80, from where a plain char is negative if it is signed.
  const std::vector<Case> cases = {
      {"", ""},
      {std::string(1, '\0'), "00"},
      {"\x09\x0a\x0f\x10", "090a0f10"},
      {"\x7f\x80\xab\xff", "7f80abff"},
      {"abc", "616263"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("hex: " + c.hex);
    std::string out = "kept ";
    AppendHex(&out, Bytes(c.bytes));
    EXPECT_EQ(out, "kept " + c.hex);
    // One character longer than the digits: the '#' must survive, since WriteHex returns the
    // position after the last digit and writes no terminating NUL there.
    std::string written(c.hex.size() + 1, '#');
    EXPECT_EQ(WriteHex(Bytes(c.bytes), written.data()), written.data() + c.hex.size());
    EXPECT_EQ(written, c.hex + "#");
  }
}

TEST(HexTest, EveryByteAsPrintfWritesIt) {
  std::string expected;
  for (int b = 0; b < 256; ++b) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", b);
    expected += digits;
  }
  std::string out;
  AppendHex(&out, Bytes(AllBytes()));
  EXPECT_EQ(out, expected);
}

TEST(HexTest, AppendsFixedNumberOfDigits) {
  struct Case {
    std::uint32_t value;
    int digits;
    HexCase letters;
    std::string hex;
  };
  // Short values are padded with zeros to the width: 0x10ffff in 8 digits is "0010ffff", and 0x67
  // in 4 is "0067".
  const std::vector<Case> cases = {
      {0x7, 2, HexCase::kLower, "07"},
      {0x3c, 2, HexCase::kLower, "3c"},
      {0xfffd, 4, HexCase::kLower, "fffd"},
      {0x10ffff, 8, HexCase::kLower, "0010ffff"},
      {0xffffffff, 8, HexCase::kLower, "ffffffff"},
      {0x67, 4, HexCase::kUpper, "0067"},
      {0xabcdef, 6, HexCase::kUpper, "ABCDEF"},
      {0xabcdef, 6, HexCase::kLower, "abcdef"},
      // Digits above the width are left out.
      {0x12345, 4, HexCase::kLower, "2345"},
      {0x1f, 1, HexCase::kUpper, "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("hex: " + c.hex);
    std::string out = "x";
    AppendHexDigits(&out, c.value, c.digits, c.letters);
    EXPECT_EQ(out, "x" + c.hex);
  }
}

TEST(HexTest, DigitValueOfEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool digit = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
    const std::string text(1, c);
    // strtol gives 0 for text that is no number, the same as for "0", so it is asked only about
    // bytes already known to be digits; the others must give -1.
    const int expected = digit ? static_cast<int>(std::strtol(text.c_str(), nullptr, 16)) : -1;
    EXPECT_EQ(HexDigitValue(c), expected) << "byte " << b;
  }
}

TEST(DecodeHexTest, Table) {
  const std::string kOdd = "encoding/hex: odd length hex string";
  struct Case {
    std::string hex;
    bool ok;
    std::string bytes_or_error;
  };
  // bytes_or_error holds the decoded bytes where ok is true and the full error text otherwise.
  // "\xff" "0" is written as two literals because a hex escape takes in every hex digit that
  // follows it.
  const std::vector<Case> cases = {
      {"", true, ""},
      {"00ff", true, std::string("\x00\xff", 2)},
      {"7F45", true, "\x7f\x45"},
      {"aBcD", true, "\xab\xcd"},
      {"0", false, kOdd},
      {"abc", false, kOdd},
      {"0g", false, "encoding/hex: invalid byte: U+0067 'g'"},
      // The first digit of a pair is looked at first.
      {"zg", false, "encoding/hex: invalid byte: U+007A 'z'"},
      {"G0", false, "encoding/hex: invalid byte: U+0047 'G'"},
      // A bad last digit is reported rather than the odd length.
      {"abz", false, "encoding/hex: invalid byte: U+007A 'z'"},
      {"ab\x01", false, "encoding/hex: invalid byte: U+0001"},
      {"a\x7f", false, "encoding/hex: invalid byte: U+007F"},
      {" 0", false, "encoding/hex: invalid byte: U+0020 ' '"},
      {R"(\x00)", false, R"(encoding/hex: invalid byte: U+005C '\')"},
      {"0x00", false, "encoding/hex: invalid byte: U+0078 'x'"},
      // A byte above 0x7f is read as the code point of that number.
      {"\xff" "0", false, "encoding/hex: invalid byte: U+00FF '\xc3\xbf'"},
      {"0\x80", false, "encoding/hex: invalid byte: U+0080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("hex: " + c.hex);
    // The old content must be gone after a success: the empty input expects empty bytes, not "left
    // over".
    std::string bytes = "left over", err;
    const bool ok = DecodeHex(c.hex, &bytes, &err);
    ASSERT_EQ(ok, c.ok) << err;
    EXPECT_EQ(ok ? bytes : err, c.bytes_or_error);
  }
}

TEST(DecodeHexTest, KeepsThePairsBeforeTheFault) {
  std::string bytes, err;
  // "01" and "AB" are decoded before 'g' stops the third pair, so the caller gets two bytes along
  // with the error; a false result does not mean that the output is empty.
  EXPECT_FALSE(DecodeHex("01ABg2", &bytes, &err));
  EXPECT_EQ(bytes, "\x01\xab");
  EXPECT_EQ(err, "encoding/hex: invalid byte: U+0067 'g'");
}

TEST(DecodeHexTest, EveryByteBothCases) {
  std::string lower, upper;
  AppendHex(&lower, Bytes(AllBytes()));
  // Digits sort below 'a' in ASCII, so this picks out the letters alone: 'b' - 'a' + 'A' is 'B'.
  for (const char c : lower) upper.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
  for (const std::string& hex : {lower, upper}) {
    std::string bytes, err;
    EXPECT_TRUE(DecodeHex(hex, &bytes, &err)) << err;
    EXPECT_EQ(bytes, AllBytes());
  }
}

TEST(DecodeLowerHexTest, Table) {
  struct Case {
    std::string hex;
    size_t size;
    bool ok;
    std::string bytes;
  };
  // The size of the output fixes the length of the text, two digits for each byte: "0000" fails
  // for one byte and "00" for two. Upper-case digits are refused, unlike in DecodeHex.
  const std::vector<Case> cases = {
      {"", 0, true, ""},
      {"00ff", 2, true, std::string("\x00\xff", 2)},
      {"0a1b2c3d4e5f", 6, true, "\x0a\x1b\x2c\x3d\x4e\x5f"},
      {"00FF", 2, false, ""},
      {"Ab", 1, false, ""},
      {"0g", 1, false, ""},
      {"g0", 1, false, ""},
      {"000", 1, false, ""},
      {"00", 2, false, ""},
      {"0000", 1, false, ""},
      {"", 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("hex: " + c.hex);
    std::vector<unsigned char> out(c.size);
    ASSERT_EQ(DecodeLowerHex(c.hex, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    }
  }
}

TEST(DecodeLowerHexTest, EveryByteInEitherPlaceOfAPair) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool digit = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f');
    unsigned char out[2];
    // The brace list makes a string of exactly four characters, even when `c` is NUL. Here `c` is
    // the high digit of the first pair, in the next check the low digit of the second.
    EXPECT_EQ(DecodeLowerHex(std::string{c, '0', '0', '0'}, out), digit) << "byte " << b;
    EXPECT_EQ(DecodeLowerHex(std::string{'0', '0', '0', c}, out), digit) << "byte " << b;
    if (digit) {
      // `out` comes from the second call, whose last pair is '0' and `c`, so out[1] is the value
      // of that one digit: 'a' gives 0x0a.
      EXPECT_EQ(out[1], HexDigitValue(c));
    }
  }
  std::string lower;
  AppendHex(&lower, Bytes(AllBytes()));
  std::vector<unsigned char> out(256);
  ASSERT_TRUE(DecodeLowerHex(lower, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), AllBytes());
}

TEST(BlobIdTest, FortyLowerCaseDigits) {
  BlobId d;
  // Steps of 13 from 0x0a give twenty different bytes, so a swapped or repeated one would show;
  // the last, 19 * 13 + 10 = 257, is cut to 0x01 and needs its leading zero.
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i * 13 + 0x0a);
  std::string out = "left over from an earlier, longer text";
  // Unlike AppendHex, this replaces what the string held.
  BlobIdToHex(d, &out);
  EXPECT_EQ(out, "0a1724313e4b5865727f8c99a6b3c0cddae7f401");
  EXPECT_EQ(BlobIdToHex(d), out);
  BlobId zero{};
  BlobIdToHex(zero, &out);
  EXPECT_EQ(out, std::string(40, '0'));
}

TEST(BlobIdTest, FromHex) {
  // The blob id of the empty file.
  const std::string kEmpty = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
  BlobId id;
  ASSERT_TRUE(BlobIdFromHex(kEmpty, &id));
  EXPECT_EQ(id[0], 0xe6);
  EXPECT_EQ(id[19], 0x91);
  EXPECT_EQ(BlobIdToHex(id), kEmpty);
  // In turn: 39 digits, 41 digits, an upper-case first digit, a last character that is no hex
  // digit, and no text at all.
  const std::vector<std::string> bad_texts = {
      kEmpty.substr(1), kEmpty + "0", "E" + kEmpty.substr(1), kEmpty.substr(0, 39) + "g", ""};
  for (const std::string& bad : bad_texts) {
    EXPECT_FALSE(BlobIdFromHex(bad, &id)) << bad;
  }
}

}  // namespace
}  // namespace tessary::base
