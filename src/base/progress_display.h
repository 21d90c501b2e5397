// Progress on a terminal: a status line refreshed from a thread of its own
// while work goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tessary::base {

/// Shows on standard error the text that `describe` gives for the seconds
/// since the start, refreshed about ten times a second, until Stop() erases
/// it. Enables the status line (base/status_line.h); only for a standard
/// error that is a terminal.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(std::function<std::string(double seconds)> describe);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  /// Stops refreshing and erases the status line. Idempotent.
  void Stop();

  /// The seconds since the display was made.
  double Seconds() const;

 private:
  void Run();

  const std::function<std::string(double)> describe_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace tessary::base
