#include "base/printable.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessary::base {
namespace {

TEST(IsPrintTest, FollowsGeneralCategories) {
  struct Case {
    char32_t rune;
    bool printable;
  };
  const std::vector<Case> cases = {
      {U' ', true},        {U'~', true},         {0x1F, false},     {0x7F, false},
      {0xA0, false},       {0xA1, true},         {0xAD, false},     {0x0300, true},  // Mn
      {0x0488, true},      {0x00B2, true},       {0x0378, false},   {0x2028, false},
      {0x3000, false},     {0x200B, false},      {0x4E00, true},    {0x9FFF, true},
      {0xAC00, true},      {0xD7A3, true},       {0xD7A4, false},   {0xD800, false},
      {0xDFFF, false},     {0xE000, false},      {0xFFFD, true},    {0xFFFE, false},
      {0x1F600, true},     {0x2A6DF, true},      {0x2A6E0, false},  {0x31350, true},
      {0x323AF, true},     {0x323B0, false},     {0xE0100, true},   {0xE01EF, true},
      {0xE01F0, false},    {0xF0000, false},     {0x10FFFF, false}, {0x110000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPrint(c.rune), c.printable) << "U+" << std::hex << static_cast<unsigned>(c.rune);
  }
}

}  // namespace
}  // namespace tessary::base
