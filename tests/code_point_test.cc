#include "base/code_point.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::base {
namespace {

TEST(CodePointWithCharTest, ShowsCharacterOnlyWhenPrintable) {
  struct Case {
    char32_t rune;
    std::string text;
  };
  const std::vector<Case> cases = {
      {U'g', "U+0067 'g'"},          {U'\'', "U+0027 '''"},         {0, "U+0000"},
      {0xA0, "U+00A0"},              {0x4E2D, "U+4E2D '中'"},       {0xFEFF, "U+FEFF"},
      {0x1F600, "U+1F600 '😀'"},     {0x10FFFF, "U+10FFFF"},        {0x110000, "U+110000"},
      {0xFFFFFFFF, "U+FFFFFFFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodePointWithChar(c.rune), c.text);
  }
}

}  // namespace
}  // namespace tessary::base
