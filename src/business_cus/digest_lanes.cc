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
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_ > tasks_.size()) {
      tasks_.push_back(task);
      ready_.notify_one();
      return;
    }
  }
  Run(task);
}

void DigestLanes::Wait(Done* done) {
  Task* mine[2];
  size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end() && n < std::size(mine);) {
      if ((*it)->done == done) {
        mine[n++] = *it;
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) Run(mine[i]);
  std::unique_lock<std::mutex> lock(done->mu);
  done->cv.wait(lock, [done] { return done->left == 0; });
}

void DigestLanes::Run(Task* task) {
  task->work(task->arg, task->data, task->n);
  // Told under the lock: once Wait has seen the count at zero and
  // returned, the lane no longer touches the task or where it waits.
  Done* done = task->done;
  std::lock_guard<std::mutex> lock(done->mu);
  if (--done->left == 0) done->cv.notify_one();
}

void DigestLanes::Lane() {
  for (;;) {
    Task* task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;
      task = tasks_.front();
      tasks_.pop_front();
    }
    Run(task);
  }
}

}  // namespace tessary::business_cus
