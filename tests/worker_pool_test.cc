#include "business_cus/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tessary::business_cus {
namespace {

using namespace std::chrono_literals;

TEST(StallMeterTest, MostOfSixteenCallsSlowMakeAStall) {
  StallMeter meter;
  const auto slow = [] { return StallMeter::Clock::now() - 10ms; };
  const auto fast = [] { return StallMeter::Clock::now() + 1s; };  // cannot have taken long
  // Twelve slow calls of sixteen: a stall, told once, at the sixteenth.
  for (int i = 0; i < 15; ++i) EXPECT_FALSE(meter.Took(i < 12 ? slow() : fast())) << i;
  EXPECT_TRUE(meter.Took(fast()));
  // Eleven of sixteen: merely preempted now and then.
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(meter.Took(i < 11 ? slow() : fast())) << i;
  for (int i = 0; i < 15; ++i) EXPECT_FALSE(meter.Took(slow())) << i;
  EXPECT_TRUE(meter.Took(slow()));
}

// Workers stall on purpose until the pool has grown to its limit; every
// worker runs once, the extra ones say so, and the last one out is told
// once, after all the others.
TEST(WorkerPoolTest, GrowsWhileStalledUpToTheLimit) {
  for (const auto& sizes : {std::pair<int64_t, int64_t>{3, 10}, {2, 2}, {4, 7}}) {
    // Plain variables, not a structured binding: clang before 16 cannot
    // capture a binding in a lambda.
    const int64_t base = sizes.first, limit = sizes.second;
    SCOPED_TRACE(std::to_string(base) + " to " + std::to_string(limit));
    std::atomic<int> started{0}, extra{0}, finished{0}, last_out{0};
    std::atomic<bool> early_last{false};
    std::atomic<int> meters_of_the_pool{0};
    WorkerPool workers(
        base, limit,
        [&](bool is_extra, StallMeter* meter) {
          ++started;
          if (is_extra) ++extra;
          // Calls that took long make a stall: the pool grows.
          for (int i = 0; i < 16; ++i) meter->Note(StallMeter::Clock::now() - 10ms);
          if (meter->Slow()) ++meters_of_the_pool;
          // Wait until no more can come, so that none finishes early.
          const auto until = std::chrono::steady_clock::now() + 5s;
          while (started.load() < limit && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
          }
          ++finished;
        },
        [&] {
          ++last_out;
          if (finished.load() != started.load()) early_last = true;
        });
    std::string err;
    ASSERT_TRUE(workers.Start(&err)) << err;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (last_out.load() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    workers.Join();
    EXPECT_EQ(started.load(), limit);
    EXPECT_EQ(extra.load(), limit - base);
    EXPECT_EQ(last_out.load(), 1);
    EXPECT_EQ(meters_of_the_pool.load(), limit) << "a meter that does not tell its pool";
    EXPECT_FALSE(early_last.load());
  }
}

}  // namespace
}  // namespace tessary::business_cus
