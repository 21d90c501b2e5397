#include "business_cus/order_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::business_cus {
namespace {

std::string Key(uint32_t pos) {
  std::string key;
  AppendPosition(&key, pos);
  return key;
}

TEST(OrderKeyTest, CodesAtTheEdgesOfEachLength) {
  struct Case {
    uint32_t pos;
    std::string code;
  };
  const std::vector<Case> cases = {
      {0, std::string("\x00", 1)},
      {0x7F, "\x7F"},
      {0x80, std::string("\x80\x00", 2)},
      {0x407F, "\xBF\xFF"},
      {0x4080, std::string("\xC0\x00\x00", 3)},
      {0x20407F, "\xDF\xFF\xFF"},
      {0x204080, std::string("\xE0\x00\x20\x40\x80", 5)},
      {UINT32_MAX, "\xE0\xFF\xFF\xFF\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    EXPECT_EQ(Key(c.pos), c.code);
  }
}

// Comparing keys byte by byte must compare positions, across every change
// of length, and with a parent's key before them.
TEST(OrderKeyTest, KeyOrderIsNumericOrder) {
  std::vector<uint32_t> positions = {0, 1, 0x7E, 0x7F, 0x80, 0x81, 0xFF, 0x100, 0x407E, 0x407F,
                                     0x4080, 0x4081, 0xFFFF, 0x10000, 0x20407E, 0x20407F,
                                     0x204080, 0x204081, 0xFFFFFF, 0x1000000, 0x7FFFFFFF,
                                     0x80000000, UINT32_MAX - 1, UINT32_MAX};
  for (size_t i = 0; i < positions.size(); ++i) {
    for (size_t j = 0; j < positions.size(); ++j) {
      SCOPED_TRACE(std::to_string(positions[i]) + " against " + std::to_string(positions[j]));
      EXPECT_EQ(Key(positions[i]) < Key(positions[j]), i < j);
      EXPECT_EQ(KeyOf("\x05", positions[i]) < KeyOf("\x05", positions[j]), i < j);
      // The files below entry i come after it and before entry i + 1, as
      // in a walk depth first: no code is the start of another.
      const std::string below = KeyOf(Key(positions[i]), positions[j]);
      EXPECT_GT(below, Key(positions[i]));
      if (i + 1 < positions.size()) {
        EXPECT_LT(below, Key(positions[i + 1]));
      }
    }
  }
}

}  // namespace
}  // namespace tessary::business_cus
