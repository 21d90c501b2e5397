#include "business_cus/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>


namespace tessary::business_cus {
namespace {

// A call that takes longer than this waited for the storage: a file system
// on a local disk answers from its caches in a few microseconds.
constexpr auto kSlowCall = std::chrono::microseconds(50);
// Of this many calls in a row, so many slow ones make a stall: a thread that
// was merely preempted now and then does not count.
constexpr uint32_t kWindow = 16;
constexpr uint32_t kStalled = 12;

}  // namespace

void StallMeter::Note(Clock::time_point start) {
  if (Took(start) && pool_) pool_->Stalled();
}

bool StallMeter::Slow() const { return pool_ && pool_->slow(); }

bool StallMeter::Took(Clock::time_point start) {
  if (Clock::now() - start > kSlowCall) ++slow_;
  if (++calls_ < kWindow) return false;
  const bool stalled = slow_ >= kStalled;
  calls_ = slow_ = 0;
  return stalled;
}

WorkerPool::WorkerPool(int64_t base, int64_t limit,
                       std::function<void(bool, StallMeter*)> body, std::function<void()> last_out)
    : base_(base), limit_(std::max(base, limit)), body_(std::move(body)),
      last_out_(std::move(last_out)) {}

bool WorkerPool::Start(std::string* err) {
  std::lock_guard<std::mutex> lock(mu_);
  threads_.reserve(static_cast<size_t>(limit_));
  try {
    for (int64_t i = 0; i < base_; ++i) Spawn(false);
  } catch (const std::system_error& e) {
    *err = std::string("cannot start a worker thread: ") + e.what();
    // Without a worker, no one else is left to be the last out.
    if (active_ == 0) last_out_();
    return false;
  }
  return true;
}

void WorkerPool::Stalled() {
  slow_.store(true, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mu_);
  try {
    for (int64_t i = 0; i < base_ && static_cast<int64_t>(threads_.size()) < limit_; ++i) {
      Spawn(true);
    }
  } catch (const std::system_error&) {
    // The threads there are go on.
  }
}

// Starts one worker; `mu_` held. The caller is a running worker or the
// starter, so the count cannot reach zero meanwhile.
void WorkerPool::Spawn(bool extra) {
  ++active_;
  try {
    threads_.emplace_back([this, extra] { Run(extra); });
  } catch (...) {
    --active_;
    throw;
  }
}

void WorkerPool::Run(bool extra) {
  StallMeter meter(this);
  body_(extra, &meter);
  bool last;
  {
    std::lock_guard<std::mutex> lock(mu_);
    last = --active_ == 0;
  }
  if (last) last_out_();
}

void WorkerPool::Join() {
  // No worker is left to start another, so the list stays as it is.
  for (std::thread& t : threads_) t.join();
}

}  // namespace tessary::business_cus
