#include "business_cus/digest_lanes.h"

#include <system_error>

namespace tessary::business_cus {

DigestLanes::DigestLanes(unsigned threads) {
  threads_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Lane(); });
  } catch (const std::system_error&) {
    // The threads there are do the work, or the posting one does.
  }
}

DigestLanes::~DigestLanes() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void DigestLanes::Post(Task* task) {
  if (threads_.empty()) {
    task->work(task->arg, task->data, task->n);
    task->left->fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(task);
  }
  ready_.notify_one();
}

void DigestLanes::Wait(std::atomic<int>* left) {
  if (left->load(std::memory_order_acquire) == 0) return;
  std::unique_lock<std::mutex> lock(mu_);
  done_.wait(lock, [left] { return left->load(std::memory_order_acquire) == 0; });
}

void DigestLanes::Lane() {
  for (;;) {
    Task* task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = tasks_.front();
      tasks_.pop_front();
    }
    task->work(task->arg, task->data, task->n);
    {
      // Counted down under the lock: once Wait sees the count at zero and
      // returns, the lane no longer touches the task or its count.
      std::lock_guard<std::mutex> lock(mu_);
      task->left->fetch_sub(1, std::memory_order_release);
    }
    done_.notify_all();
  }
}

}  // namespace tessary::business_cus
