#include "business_cus/map_turn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::business_cus {
namespace {

// Steps on three files a, b and c: Take with the bytes a file has left
// (and whether it may map), Unmapped, or Leave.
TEST(MapTurnTest, GoesToTheFileWithMostLeftOneMappingAtATime) {
  enum Op { kTake, kUnmapped, kLeave };
  struct Step {
    char file;
    Op op;
    int64_t left = 0;
    bool maps = false;
  };
  const std::vector<Step> steps = {
      {'a', kTake, 100, true},  // alone
      {'a', kUnmapped},
      {'b', kTake, 300, true},  // more left: the run waits for it
      {'a', kTake, 90, false},
      {'b', kUnmapped},
      {'b', kTake, 295, true},
      {'c', kTake, 305, false},  // not more than the margin (10) beyond b
      {'c', kTake, 306, false},  // more, but b's window is still mapped
      {'b', kUnmapped},
      {'c', kTake, 306, true},  // now c's
      {'b', kTake, 280, false},
      {'c', kUnmapped},
      {'c', kLeave},            // done
      {'a', kTake, 80, false},  // the turn is free again; b has most left
      {'b', kTake, 270, true},
      {'b', kLeave},            // done while mapped: the mapping goes too
      {'a', kTake, 70, true},
      {'a', kUnmapped},
      {'a', kLeave},
      {'b', kTake, 5, true},  // a file that left may join again
  };
  MapTurn turn(/*hold_margin=*/10);
  const char ids[3] = {'a', 'b', 'c'};
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + s.file);
    const void* stream = &ids[s.file - 'a'];
    switch (s.op) {
      case kTake:
        EXPECT_EQ(turn.Take(stream, s.left), s.maps);
        break;
      case kUnmapped:
        turn.Unmapped(stream);
        break;
      case kLeave:
        turn.Leave(stream);
        break;
    }
  }
}

}  // namespace
}  // namespace tessary::business_cus
