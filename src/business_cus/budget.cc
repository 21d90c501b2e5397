#include "business_cus/budget.h"

#include <algorithm>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

namespace tessary::business_cus {

namespace {

constexpr int64_t kMaxWorkers = 256;

// Each worker holds one descriptor; leave room for the standard streams and
// the rest of the process.
int64_t ByFiles(uint64_t max_files) {
  constexpr uint64_t kReserved = 16;
  return max_files > kReserved + 1
             ? static_cast<int64_t>(std::min<uint64_t>(max_files - kReserved, INT64_MAX))
             : 1;
}

}  // namespace

int64_t WorkerCount(int64_t jobs, unsigned cpus, uint64_t max_files) {
  // Hashing is bound by the processors once the files are in the page
  // cache; more threads than processors would only slow the largest file.
  const int64_t by_cpu = std::clamp<int64_t>(static_cast<int64_t>(cpus), 2, kMaxWorkers);
  return std::max<int64_t>(1, std::min({jobs, by_cpu, ByFiles(max_files)}));
}

int64_t WorkerLimit(int64_t jobs, uint64_t max_files) {
  return std::max<int64_t>(1, std::min({jobs, kMaxWorkers, ByFiles(max_files)}));
}

size_t WaitingFileBudget(int64_t workers, uint64_t max_files) {
  const uint64_t used = 64 + static_cast<uint64_t>(std::max<int64_t>(workers, 0));
  return static_cast<size_t>(max_files > used ? std::min<uint64_t>((max_files - used) / 2, 1024)
                                              : 0);
}

unsigned CpuCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

uint64_t OpenFileLimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return rl.rlim_cur;
}

}  // namespace tessary::business_cus
