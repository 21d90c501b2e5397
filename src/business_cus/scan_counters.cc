#include "business_cus/scan_counters.h"

#include <cstdio>

#include "base/human_bytes.h"
#include "base/terminal_escape.h"

namespace tessary::business_cus {

uint64_t HashingNow::Begin(std::string path, int64_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  // Keyed by token, not path, so equal paths or sizes keep separate entries.
  files_.emplace(next_, std::make_pair(size, std::move(path)));
  return next_++;
}

void HashingNow::End(uint64_t token) {
  std::lock_guard<std::mutex> lock(mu_);
  files_.erase(token);
}

bool HashingNow::Largest(std::string* path, int64_t* size) const {
  std::lock_guard<std::mutex> lock(mu_);
  const std::pair<int64_t, std::string>* largest = nullptr;
  for (const auto& [token, file] : files_) {
    // Tokens ascend, so among equal sizes the one begun first stays.
    if (!largest || file.first > largest->first) largest = &file;
  }
  if (!largest) return false;
  *size = largest->first;
  *path = largest->second;
  return true;
}

std::string ProgressText(uint64_t listed, uint64_t examined, uint64_t selected, uint64_t bytes,
                         double seconds, std::string_view hashing, int64_t hashing_size) {
  // At zero seconds the rate is 0 instead of a division by zero; 300 bytes in 2 seconds give 150.
  const uint64_t rate =
      seconds > 0 ? static_cast<uint64_t>(static_cast<double>(bytes) / seconds) : 0;
  std::string text = "listed " + std::to_string(listed) + ", examined " +
                     std::to_string(examined) + ", binaries " + std::to_string(selected) +
                     ", fingerprinted " + base::HumanBytes(bytes) + " (" +
                     base::HumanBytes(rate) + "/s)";
  if (!hashing.empty()) {
    text += ", hashing " + base::EscapeForTerminal(hashing) + " (" +
            base::HumanBytes(static_cast<uint64_t>(hashing_size)) + ")";
  }
  return text;
}

namespace {

uint64_t Load(const std::atomic<uint64_t>& a) { return a.load(std::memory_order_relaxed); }

}  // namespace

std::string ProgressText(const ScanCounters& c, double seconds) {
  std::string path;
  int64_t size = 0;
  c.hashing.Largest(&path, &size);
  return ProgressText(Load(c.listed), Load(c.examined), Load(c.selected), Load(c.bytes), seconds,
                      path, size);
}

std::string SummaryText(uint64_t listed, uint64_t examined, uint64_t selected, uint64_t bytes,
                        uint64_t skipped, double seconds) {
  char took[32];
  std::snprintf(took, sizeof took, "%.1f s", seconds);
  return "listed " + std::to_string(listed) + ", examined " + std::to_string(examined) +
         ", binaries " + std::to_string(selected) + ", fingerprinted " + base::HumanBytes(bytes) +
         ", skipped " + std::to_string(skipped) + ", in " + took;
}

std::string SummaryText(const ScanCounters& c, double seconds) {
  return SummaryText(Load(c.listed), Load(c.examined), Load(c.selected), Load(c.bytes),
                     Load(c.skipped), seconds);
}

}  // namespace tessary::business_cus
