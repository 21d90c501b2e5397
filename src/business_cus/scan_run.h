// The work of getBinaryData under way as the stream of the entries it
// finds: a pool of workers (worker_pool.h) and their scheduler
// (scheduler.h), started with the list of files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "business_cus/entry_chunk.h"
#include "business_cus/file_list.h"
#include "business_cus/scan_counters.h"
#include "business_cus/scan_error.h"
#include "business_cus/scheduler.h"
#include "business_cus/worker_pool.h"

namespace tessary::business_cus {

class ScanRun : public EntryStream {
 public:
  /// What each worker runs: `extra` for one added for slow storage.
  using Body = std::function<void(Scheduler*, bool extra, StallMeter*)>;

  /// Starts `base` workers, up to `limit` on slow storage, each running
  /// `body` on the jobs of `list`; a worker that cannot be started fails
  /// the scan, and those that started finish the listing and stop.
  ScanRun(FileList list, int64_t base, int64_t limit, size_t waiting_budget, size_t result_room,
          ScanCounters* counters, Body body);
  /// Left unread, the stream is read to its end all the same: the workers
  /// wait for room once enough is found.
  ~ScanRun() override;

  bool Take(Taken* t) override { return scheduler_.Take(t); }
  bool Finish(ScanError* err) override;

 private:
  void Join();

  Scheduler scheduler_;
  const Body body_;
  WorkerPool workers_;
  bool joined_ = false;
};

}  // namespace tessary::business_cus
