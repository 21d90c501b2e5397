// Counters that a scan keeps up to date for anyone who wants to show how far
// it has come. Updated with relaxed atomics: readers see recent, not exact,
// figures.
#pragma once

#include <atomic>
#include <cstdint>

namespace tessary::business_cus {

struct ScanCounters {
  std::atomic<uint64_t> listed{0};    // files listed so far
  std::atomic<uint64_t> examined{0};  // listed files looked at by a worker
  std::atomic<uint64_t> selected{0};  // files selected and hashed
  std::atomic<uint64_t> bytes{0};     // bytes fingerprinted
};

}  // namespace tessary::business_cus
