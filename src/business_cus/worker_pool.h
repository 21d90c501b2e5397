// The threads of getBinaryData. They start as many as suit the processors
// (budget.h); while the storage keeps them waiting, more are started, up to
// a limit, so that more requests are in flight than there are processors:
// on a network or other slow file system each open, listing and read waits
// for an answer, and only many at once keep the storage busy. Hashing itself
// stays on about one thread per processor (the scheduler's limits on large
// files), since waiting threads take no processor time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessary::business_cus {

class WorkerPool;

/// How one worker's calls to the storage have gone lately; each worker has
/// its own, handed to what it runs.
class StallMeter {
 public:
  using Clock = std::chrono::steady_clock;

  /// The meter of a worker of `pool`; of no pool, it only counts.
  explicit StallMeter(WorkerPool* pool = nullptr) : pool_(pool) {}

  /// Notes a call that began at `start` and has just returned. True once in
  /// a while when most recent calls waited long.
  bool Took(Clock::time_point start);

  /// Notes a call to the storage (an open, a directory read) that began at
  /// `start` and has just returned: a worker whose calls mostly wait has its
  /// pool start more.
  void Note(Clock::time_point start);

  /// Whether the pool has found its storage slow.
  bool Slow() const;

 private:
  WorkerPool* const pool_;
  uint32_t calls_ = 0;
  uint32_t slow_ = 0;
};

class WorkerPool {
 public:
  /// WorkerPool that run `body` with their meter, `base` of them from the start
  /// and at most `limit`; `last_out` runs on the last one to finish.
  WorkerPool(int64_t base, int64_t limit, std::function<void(bool extra, StallMeter* meter)> body,
             std::function<void()> last_out);

  /// Starts the first `base` workers. False with "cannot start a worker
  /// thread: ..." when one cannot be started; those that were go on.
  bool Start(std::string* err);

  /// Called by a worker whose calls mostly wait on the storage: starts more,
  /// as many as there were at the start, up to the limit. A thread that
  /// cannot be started is done without.
  void Stalled();

  /// Whether Stalled() has been called.
  bool slow() const { return slow_.load(std::memory_order_relaxed); }

  /// Waits for every worker; call after `last_out` has run.
  void Join();

 private:
  void Spawn(bool extra);
  void Run(bool extra);

  const int64_t base_;
  const int64_t limit_;
  const std::function<void(bool, StallMeter*)> body_;
  const std::function<void()> last_out_;
  std::atomic<bool> slow_{false};
  std::mutex mu_;  // guards the two below
  std::vector<std::thread> threads_;
  int64_t active_ = 0;
};

}  // namespace tessary::business_cus
