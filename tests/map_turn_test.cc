#include "business_cus/map_turn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::business_cus {
namespace {

// Steps on three files a, b and c, each calling Take with its bytes left or
// Leave, and whether that file then has the turn.
TEST(MapTurnTest, GoesToTheFileWithMostLeft) {
  struct Step {
    char file;
    int64_t left;  // -1: Leave
    bool holds;
  };
  const std::vector<Step> steps = {
      {'a', 100, true},    // alone
      {'b', 300, true},    // more left: the run waits for it
      {'a', 90, false},
      {'b', 295, true},
      {'c', 305, false},   // not more than the margin (10) beyond b
      {'b', 280, false},   // c is now: 305 > 280 + 10
      {'c', 300, true},
      {'c', -1, false},    // done
      {'a', 80, false},    // the turn is free again; b has most left
      {'b', 270, true},
      {'b', -1, false},
      {'a', 70, true},
      {'a', -1, false},
      {'b', 5, true},      // a file that leaves may join again
  };
  MapTurn turn(/*hold_margin=*/10);
  const char ids[3] = {'a', 'b', 'c'};
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + s.file);
    const void* stream = &ids[s.file - 'a'];
    if (s.left < 0) {
      turn.Leave(stream);
      continue;
    }
    EXPECT_EQ(turn.Take(stream, s.left), s.holds);
  }
}

}  // namespace
}  // namespace tessary::business_cus
