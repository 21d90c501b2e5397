// What a worker of getBinaryData keeps from file to file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/file.h"
#include "business_cus/archive_head.h"
#include "base/time_format.h"
#include "business_cus/entry_chunk.h"
#include "business_cus/githash.h"
#include "business_cus/scheduler.h"
#include "business_cus/worker_pool.h"

namespace tessary::business_cus {

/// What a worker of getBinaryData keeps from file to file, and where its
/// work comes from and goes.
struct WorkerState {
  WorkerState(Scheduler* s, int64_t chunk, StallMeter* m)
      : scheduler(s),
        max_chunk(chunk),
        meter(m),
        head(base::NewReadBuffer(std::max(s->rules().select.head_size(),
                                          s->rules().select.archives() ? kArchiveHead : 0))) {}

  Scheduler* scheduler;
  Job job;  // the job at hand
  // The entries of the job at hand, handed on when it ends, and how many
  // of them are selected files.
  EntryChunk found;
  uint64_t selected = 0;
  // A detailed entry's time and text are made here, on every worker at
  // once, rather than where the report is written.
  base::TimeFormatter times;
  std::string rel;
  std::string text;
  std::string record;  // an entry's record for the cache
  int64_t max_chunk;  // the most it reads at a time
  StallMeter* meter;  // how its calls to the storage go
  Hasher hasher;
  base::ReadBuffer head;  // for the signature test, and with -archives the archive's
  // Opening without updating the access time saves a write per file where
  // the file system keeps them; only the owner (or root) may ask for that,
  // and once refused the worker stops asking.
  bool noatime = true;
};

}  // namespace tessary::business_cus
