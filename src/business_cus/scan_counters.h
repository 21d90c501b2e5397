// Counters that a scan keeps up to date for anyone who wants to show how far
// it has come. Updated with relaxed atomics: readers see recent, not exact,
// figures.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tessary::business_cus {

/// The big files being hashed at the moment, so that the status line can
/// say which one the scan is waiting for.
class HashingNow {
 public:
  /// Files at least this large are noted.
  static constexpr int64_t kNoted = 64 << 20;

  /// Notes that `path`, of `size` bytes, is being hashed; returns what End
  /// takes when it is done.
  uint64_t Begin(std::string path, int64_t size);
  void End(uint64_t token);

  /// The path and size of the largest file noted now; false when there is
  /// none.
  bool Largest(std::string* path, int64_t* size) const;

 private:
  mutable std::mutex mu_;  // guards the two below
  uint64_t next_ = 0;
  std::map<uint64_t, std::pair<int64_t, std::string>> files_;
};

struct ScanCounters {
  std::atomic<uint64_t> listed{0};    // files listed so far
  std::atomic<uint64_t> examined{0};  // listed files looked at by a worker
  std::atomic<uint64_t> selected{0};  // files selected and hashed
  std::atomic<uint64_t> bytes{0};     // bytes fingerprinted, counted as they are
  std::atomic<uint64_t> skipped{0};   // files and directories passed over, once the scan is done
  HashingNow hashing;
};

/// What the status line says after `seconds` of scanning, given these
/// figures; the rate is the bytes fingerprinted per second. A `hashing`
/// path names the largest file being hashed, of `hashing_size` bytes; it is
/// escaped for the terminal.
std::string ProgressText(uint64_t listed, uint64_t examined, uint64_t selected, uint64_t bytes,
                         double seconds, std::string_view hashing = {},
                         int64_t hashing_size = 0);

/// ProgressText of what `counters` hold now.
std::string ProgressText(const ScanCounters& counters, double seconds);

/// The line left on a terminal once a scan of `seconds` is done, in place
/// of the status line: its figures, with what it passed over.
std::string SummaryText(uint64_t listed, uint64_t examined, uint64_t selected, uint64_t bytes,
                        uint64_t skipped, double seconds);

/// SummaryText of what `counters` hold.
std::string SummaryText(const ScanCounters& counters, double seconds);

}  // namespace tessary::business_cus
