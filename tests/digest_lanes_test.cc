#include "business_cus/digest_lanes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tessary::business_cus {
namespace {

// Adds the piece's bytes to the counter its task points at.
void AddBytes(void* arg, const void* data, size_t n) {
  auto* sum = static_cast<std::atomic<uint64_t>*>(arg);
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t s = 0;
  for (size_t i = 0; i < n; ++i) s += bytes[i];
  sum->fetch_add(s, std::memory_order_relaxed);
}

// Posters that each post rounds of tasks over one buffer and wait for them
// before changing it, as a worker does with the pieces of a file: every
// task runs once, on a lane or on the poster, and Wait returns only when
// all of a round's are done, with none or several lanes.
TEST(DigestLanesTest, EveryTaskRunsOnceBeforeWaitReturns) {
  for (unsigned lanes : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE("lanes " + std::to_string(lanes));
    DigestLanes pool(lanes);
    constexpr int kPosters = 6, kRounds = 200, kTasks = 3;
    std::vector<std::thread> posters;
    std::atomic<int> wrong{0};
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&pool, &wrong, p] {
        std::vector<unsigned char> buf(4096);
        for (int round = 0; round < kRounds; ++round) {
          const unsigned char v = static_cast<unsigned char>(p + round);
          for (unsigned char& b : buf) b = v;
          std::atomic<uint64_t> sums[kTasks];
          for (auto& s : sums) s.store(0);
          DigestLanes::Done done;
          done.left = kTasks;
          DigestLanes::Task tasks[kTasks];
          for (int t = 0; t < kTasks; ++t) {
            tasks[t] = {AddBytes, &sums[t], buf.data(), buf.size(), &done};
            pool.Post(&tasks[t]);
          }
          pool.Wait(&done);
          // Done with before the buffer changes: each sum is of this round.
          for (auto& s : sums) {
            if (s.load() != uint64_t{v} * buf.size()) wrong.fetch_add(1);
          }
          if (done.left != 0) wrong.fetch_add(1);
        }
      });
    }
    for (std::thread& t : posters) t.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

}  // namespace
}  // namespace tessary::business_cus
