// Entries found in any order come out in list order, whatever the window
// holds in memory and whatever it has to spill; the id set tells first ids
// exactly.
#include "business_cus/reorder_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "business_cus/order_key.h"

namespace tessary::business_cus {
namespace {

// Keys of a tree's shape: directories' entries below their directory.
std::vector<std::string> TreeKeys(std::mt19937* rng, size_t count) {
  std::vector<std::string> keys;
  std::vector<std::string> dirs = {""};
  while (keys.size() < count) {
    const std::string dir = dirs[(*rng)() % dirs.size()];
    const uint32_t base = (*rng)() % 3 == 0 ? 0x4000 + (*rng)() % 0x20000 : (*rng)() % 200;
    for (uint32_t i = 0; i < 1 + (*rng)() % 300 && keys.size() < count; ++i) {
      std::string k = KeyOf(dir, base + i);
      if ((*rng)() % 50 == 0) dirs.push_back(k);
      keys.push_back(std::move(k));
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

TEST(ReorderWindowTest, ComesOutInKeyOrderWithAndWithoutSpilling) {
  for (size_t budget : {size_t{1} << 30, size_t{64} << 10, size_t{1}}) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("budget " + std::to_string(budget) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      const std::vector<std::string> keys = TreeKeys(&rng, 20000);
      // Chunks of consecutive keys, some pulled out on their own (large
      // files hashed later), handed in shuffled order.
      std::vector<std::vector<size_t>> chunks;
      std::vector<size_t> run;
      size_t run_size = 1;
      for (size_t i = 0; i < keys.size(); ++i) {
        if (rng() % 40 == 0) {
          chunks.push_back({i});
          continue;
        }
        run.push_back(i);
        if (run.size() == run_size || i + 1 == keys.size()) {
          chunks.push_back(std::move(run));
          run.clear();
          run_size = 1 + rng() % 256;
        }
      }
      if (!run.empty()) chunks.push_back(std::move(run));
      std::shuffle(chunks.begin(), chunks.end(), rng);
      ReorderWindow window(budget, ::testing::TempDir());
      std::vector<std::string> got, records;
      std::string texts;
      const ReorderWindow::Emit emit = [&](const EntryChunk& c, size_t begin, size_t end) {
        ASSERT_LT(begin, end);
        for (size_t i = begin; i < end; ++i) {
          got.emplace_back(c.key(i));
          if (!c.record(i).empty()) records.emplace_back(c.record(i));
        }
        texts.append(c.texts(begin, end));
      };
      // What is complete: the smallest key of the chunks not handed in yet.
      std::multiset<size_t> pending;
      for (auto& c : chunks) pending.insert(c.front());
      std::string err;
      for (size_t n = 0; n < chunks.size(); ++n) {
        EntryChunk c;
        for (size_t i : chunks[n]) {
          const std::string text = "<" + std::to_string(i) + std::string(rng() % 40, '.') + ">";
          // Every third entry carries a record for the cache as well.
          c.Add(keys[i], i % 7 == 0 ? EntryChunk::Kind::kSkipped : EntryChunk::Kind::kEntry, {},
                text, i % 3 == 0 ? "record " + std::to_string(i) : "");
        }
        window.Add(std::move(c));
        pending.erase(pending.find(chunks[n].front()));
        const Complete complete = pending.empty() ? Complete{true, {}}
                                                  : Complete{false, keys[*pending.begin()]};
        ASSERT_TRUE(window.Release(complete, emit, &err)) << err;
        if (!pending.empty()) {
          ASSERT_TRUE(got.empty() || got.back() < keys[*pending.begin()]);
        }
      }
      EXPECT_EQ(got, keys);
      std::vector<std::string> want_records;
      for (size_t i = 0; i < keys.size(); i += 3)
        want_records.push_back("record " + std::to_string(i));
      EXPECT_EQ(records, want_records);
      EXPECT_EQ(window.held(), 0u);
      if (budget == 1) {
        EXPECT_GT(window.spills(), 10);
      }
      if (budget == (size_t{1} << 30)) {
        EXPECT_EQ(window.spills(), 0);
      }
      // The texts came along with their keys.
      size_t at = 0;
      for (size_t i = 0; i < keys.size(); ++i) {
        const std::string want = "<" + std::to_string(i);
        ASSERT_EQ(texts.compare(at, want.size(), want), 0) << "entry " << i;
        at = texts.find('>', at) + 1;
      }
      EXPECT_EQ(at, texts.size());
    }
  }
}

// A directory that cannot take the spill file fails the release with its
// error, naming the directory.
TEST(ReorderWindowTest, SpillErrorNamesTheDirectory) {
  ReorderWindow window(1, "/nonexistent/dir");
  EntryChunk c;
  c.Add(KeyOf("", 5), EntryChunk::Kind::kEntry, {}, "x");
  window.Add(std::move(c));
  std::string err;
  EXPECT_FALSE(window.Release(
      {false, KeyOf("", 1)}, [](const EntryChunk&, size_t, size_t) {}, &err));
  EXPECT_EQ(err, "write /nonexistent/dir: no such file or directory");
}

}  // namespace
}  // namespace tessary::business_cus
