// Counters that a scan keeps up to date for anyone who wants to show how far
// it has come. Updated with relaxed atomics: readers see recent, not exact,
// figures.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tessary::business_cus {

struct ScanCounters {
  std::atomic<uint64_t> listed{0};    // files listed so far
  std::atomic<uint64_t> examined{0};  // listed files looked at by a worker
  std::atomic<uint64_t> selected{0};  // files selected and hashed
  std::atomic<uint64_t> bytes{0};     // bytes fingerprinted
};

/// What the status line says after `seconds` of scanning, given these
/// figures; the rate is the bytes fingerprinted per second.
std::string ProgressText(uint64_t listed, uint64_t examined, uint64_t selected, uint64_t bytes,
                         double seconds);

/// ProgressText of what `counters` hold now.
std::string ProgressText(const ScanCounters& counters, double seconds);

}  // namespace tessary::business_cus
