#include "business_cus/scan_counters.h"

#include "base/progress_display.h"

namespace tessary::business_cus {

std::string ProgressText(uint64_t listed, uint64_t examined, uint64_t selected, uint64_t bytes,
                         double seconds) {
  const uint64_t rate =
      seconds > 0 ? static_cast<uint64_t>(static_cast<double>(bytes) / seconds) : 0;
  return "listed " + std::to_string(listed) + ", examined " + std::to_string(examined) +
         ", binaries " + std::to_string(selected) + ", fingerprinted " + base::HumanBytes(bytes) +
         " (" + base::HumanBytes(rate) + "/s)";
}

std::string ProgressText(const ScanCounters& c, double seconds) {
  const auto load = [](const std::atomic<uint64_t>& a) { return a.load(std::memory_order_relaxed); };
  return ProgressText(load(c.listed), load(c.examined), load(c.selected), load(c.bytes), seconds);
}

}  // namespace tessary::business_cus
