#include "base/blob_id_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "base/blob_id.h"

namespace tessary::base {
namespace {

TEST(BlobIdSetTest, TellsFirstIdsExactly) {
  base::BlobIdSet set;
  std::set<base::BlobId> model;
  std::mt19937 rng(5);
  std::vector<base::BlobId> seen;
  for (int i = 0; i < 300000; ++i) {
    base::BlobId id;
    if (!seen.empty() && rng() % 4 == 0) {
      id = seen[rng() % seen.size()];
    } else {
      for (auto& b : id) b = static_cast<unsigned char>(rng());
      // Ids that differ in their last byte only, and the all-zero id.
      if (i % 1000 == 0) id = seen.empty() ? base::BlobId{} : seen.back(), id[19] ^= 1;
      if (i == 7) id = base::BlobId{};
      seen.push_back(id);
    }
    ASSERT_EQ(set.Insert(id), model.insert(id).second) << "at " << i;
  }
  EXPECT_EQ(set.size(), model.size());
  // Slots of 20 bytes, three quarters used at most and never less than 60 %
  // but at the small start.
  EXPECT_LE(set.bytes(), model.size() * 20 * 100 / 55);
}

}  // namespace
}  // namespace tessary::base
