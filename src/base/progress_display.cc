#include "base/progress_display.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "base/status_line.h"

namespace tessary::base {
namespace {

// Time between two refreshes, and before the first: a scan that ends sooner
// shows nothing.
constexpr std::chrono::milliseconds kRefresh{100};

}  // namespace

ProgressDisplay::ProgressDisplay(std::function<std::string(double seconds)> describe)
    : describe_(std::move(describe)), start_(std::chrono::steady_clock::now()) {
  EnableStatusLine();
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // The scan goes on without a display.
  }
}

ProgressDisplay::~ProgressDisplay() { Stop(); }

void ProgressDisplay::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  EraseStatusLine();
}

double ProgressDisplay::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressDisplay::Run() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next = start_ + kRefresh;
  std::unique_lock<std::mutex> lock(mu_);
  while (!cv_.wait_until(lock, next, [this] { return stop_; })) {
    lock.unlock();
    ShowStatusLine(describe_(Seconds()));
    lock.lock();
    next += kRefresh;
    // A refresh delayed past the next one is not made up for.
    if (const Clock::time_point now = Clock::now(); next < now) next = now + kRefresh;
  }
}

}  // namespace tessary::base
