/*
 * Pins down how the worker counts and the budget for waiting files follow from jobs, processors
 * and the limit on open files. Each test is a table of inputs and the wanted number, with rows at
 * the edges where another bound takes over.
 */
#include "business_cus/budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::business_cus {
namespace {

TEST(WorkerCountTest, ProcessorsJobsAndOpenFiles) {
  struct Case {
    int64_t jobs;
    unsigned cpus;
    uint64_t max_files;
    int64_t want;
  };
  // The floor of one worker holds even when fewer than 16 files are allowed: 0 gives 1, not a
  // wrapped number.
  const std::vector<Case> cases = {
      {8000, 15, 1 << 20, 15},      // one per processor
      {8000, 15, UINT64_MAX, 15},   // no limit on open files
      {8000, 1024, 1 << 20, 256},   // at most 256
      {8000, 1, 1 << 20, 2},        // at least 2 for the processors
      {8000, 0, 1 << 20, 2},
      {1, 15, 1 << 20, 1},          // never more than jobs
      {3, 64, 1 << 20, 3},
      {0, 15, 1 << 20, 1},          // at least one
      {-7, 15, 1 << 20, 1},
      {8000, 15, 20, 4},            // 16 descriptors kept for the rest
      {8000, 15, 18, 2},
      {8000, 15, 17, 1},
      {8000, 15, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("jobs " + std::to_string(c.jobs) + ", cpus " + std::to_string(c.cpus) +
                 ", max_files " + std::to_string(c.max_files));
    EXPECT_EQ(WorkerCount(c.jobs, c.cpus, c.max_files), c.want);
  }
}

TEST(WorkerLimitTest, JobsAndOpenFilesAtMost256) {
  struct Case {
    int64_t jobs;
    uint64_t max_files;
    int64_t want;
  };
  // Processors play no part here: 200 files leave 200 - 16 = 184 workers, while 1024 leave 1008,
  // which the cap brings to 256.
  const std::vector<Case> cases = {
      {8000, 1 << 20, 256}, {8000, UINT64_MAX, 256}, {100, 1 << 20, 100}, {8000, 1024, 256},
      {8000, 200, 184},     {8000, 20, 4},           {8000, 17, 1},        {0, 1 << 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("jobs " + std::to_string(c.jobs) + ", max_files " + std::to_string(c.max_files));
    EXPECT_EQ(WorkerLimit(c.jobs, c.max_files), c.want);
  }
}

TEST(WaitingFileBudgetTest, HalfOfWhatIsLeftAtMost1024) {
  struct Case {
    int64_t workers;
    uint64_t max_files;
    size_t want;
  };
  // With 15 workers, 100 files leave 100 - 64 - 15 = 21, halved and rounded down to 10. 79 leaves
  // nothing, and below that the result stays 0.
  const std::vector<Case> cases = {
      {15, 1024, 472},  // (1024 - 64 - 15) / 2
      {15, 1 << 20, 1024},
      {15, UINT64_MAX, 1024},
      {15, 100, 10},
      {15, 79, 0},
      {15, 24, 0},
      {1, 64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("workers " + std::to_string(c.workers) + ", max_files " +
                 std::to_string(c.max_files));
    EXPECT_EQ(WaitingFileBudget(c.workers, c.max_files), c.want);
  }
}

}  // namespace
}  // namespace tessary::business_cus
