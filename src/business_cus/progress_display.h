// The progress of a scan on a terminal: a status line with the files listed
// and examined, the binaries found, the bytes fingerprinted and the rate.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "business_cus/progress.h"

namespace tessary::business_cus {

/// `n` bytes in binary units with one decimal: "512 B", "1.5 KiB",
/// "20.0 MiB", up to "EiB".
std::string HumanBytes(uint64_t n);

/// What the status line says after `seconds` of scanning, given the
/// figures of ScanCounters; the rate is the bytes fingerprinted per second.
std::string ProgressText(uint64_t listed, uint64_t examined, uint64_t selected, uint64_t bytes,
                         double seconds);

/// Shows the progress of a scan on standard error from a thread of its own,
/// refreshed about ten times a second, until Stop() erases it. Enables the
/// status line (base/status_line.h); only for a standard error that is a
/// terminal.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(const ScanCounters* counters);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  /// Stops refreshing and erases the status line. Idempotent.
  void Stop();

 private:
  void Run();

  const ScanCounters* counters_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace tessary::business_cus
