// What a worker of getBinaryData keeps from file to file, and what it hands
// to the main thread for each file it examined.
#pragma once

#include <cstdint>
#include <string>

#include "base/bounded_queue.h"
#include "base/file.h"
#include "business_cus/githash.h"
#include "business_cus/scheduler.h"
#include "business_cus/select.h"
#include "business_cus/worker_pool.h"

namespace tessary::business_cus {

/// A selected file, as a worker hands it to the main thread.
struct Found {
  std::string key;  // its order key (order_key.h)
  base::BlobId digest{};
  int64_t mtime = 0;
  std::string path;  // detailed reports only
  // Set instead of the rest for a listed file that could not be opened: the
  // open's error.
  std::string skipped;
};

/// What a worker of getBinaryData keeps from file to file, and where its
/// work comes from and goes.
struct WorkerState {
  WorkerState(Scheduler* s, base::BoundedQueue<Found>* r, int64_t chunk, StallMeter* m)
      : scheduler(s), results(r), max_chunk(chunk), meter(m) {}

  Scheduler* scheduler;
  base::BoundedQueue<Found>* results;
  int64_t max_chunk;  // the most it reads at a time
  StallMeter* meter;  // how its calls to the storage go
  Hasher hasher;
  base::ReadBuffer head = base::NewReadBuffer(kSignatureReadSize);
  // Opening without updating the access time saves a write per file where
  // the file system keeps them; only the owner (or root) may ask for that,
  // and once refused the worker stops asking.
  bool noatime = true;
};

}  // namespace tessary::business_cus
