#include "base/byte_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tessary::base {
namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxS64 = std::numeric_limits<int64_t>::max();

TEST(ByteCodecTest, VarintsAreLeb128AndReadBack) {
  const struct {
    uint64_t value;
    std::string bytes;
  } cases[] = {
      {0, std::string(1, '\0')},
      {1, "\x01"},
      {127, "\x7f"},
      {128, "\x80\x01"},
      {300, "\xac\x02"},
      {kMax64, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string out;
    ByteWriter(&out).Varint(c.value);
    EXPECT_EQ(out, c.bytes);
    const std::string more = out + "rest";
    ByteReader in(more);
    uint64_t back = 0;
    ASSERT_TRUE(in.Varint(&back));
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(in.rest(), "rest");
    // Cut anywhere, it is not read and nothing is taken.
    for (size_t n = 0; n < out.size(); ++n) {
      ByteReader cut(std::string_view(out).substr(0, n));
      EXPECT_FALSE(cut.Varint(&back));
      EXPECT_EQ(cut.rest().size(), n);
    }
  }
  // More than ten bytes is no varint.
  const std::string eleven = std::string(10, '\x80') + '\x01';
  ByteReader long_one(eleven);
  uint64_t v = 0;
  EXPECT_FALSE(long_one.Varint(&v));
}

TEST(ByteCodecTest, SignedVarintsAreZigzagged) {
  const struct {
    int64_t value;
    uint64_t zigzag;
  } cases[] = {{0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {kMaxS64, kMax64 - 1}, {kMin64, kMax64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string signed_bytes, plain;
    ByteWriter(&signed_bytes).SignedVarint(c.value);
    ByteWriter(&plain).Varint(c.zigzag);
    EXPECT_EQ(signed_bytes, plain);
    ByteReader in(signed_bytes);
    int64_t back = 0;
    ASSERT_TRUE(in.SignedVarint(&back));
    EXPECT_EQ(back, c.value);
    EXPECT_TRUE(in.empty());
  }
}

TEST(ByteCodecTest, FixedIntegersAreLittleEndianAndBytesCounted) {
  std::string out;
  ByteWriter put(&out);
  put.U8(0xfe);
  put.U32(0x01020304);
  put.U64(0x1112131415161718);
  put.Bytes("abc");
  put.Raw("xy");
  EXPECT_EQ(out, std::string("\xfe\x04\x03\x02\x01\x18\x17\x16\x15\x14\x13\x12\x11\x03" "abcxy",
                             19));
  ByteReader in(out);
  uint8_t u8 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  std::string_view bytes, raw;
  ASSERT_TRUE(in.U8(&u8) && in.U32(&u32) && in.U64(&u64) && in.Bytes(&bytes) && in.Raw(2, &raw));
  EXPECT_EQ(u8, 0xfe);
  EXPECT_EQ(u32, 0x01020304u);
  EXPECT_EQ(u64, 0x1112131415161718u);
  EXPECT_EQ(bytes, "abc");
  EXPECT_EQ(raw, "xy");
  EXPECT_TRUE(in.empty());
  EXPECT_FALSE(in.U8(&u8));
  // A count past the end takes nothing, its varint included.
  ByteReader cut("\x04" "abc");
  EXPECT_FALSE(cut.Bytes(&bytes));
  EXPECT_EQ(cut.rest().size(), 4u);
  EXPECT_FALSE(ByteReader("\x01\x02\x03").U32(&u32));
  EXPECT_FALSE(ByteReader("\x01\x02\x03\x04\x05\x06\x07").U64(&u64));
}

}  // namespace
}  // namespace tessary::base
