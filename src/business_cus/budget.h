// How much of the machine a scan takes: worker threads by processors and
// open-file limit, and descriptors for files waiting to be hashed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessary::business_cus {

/// How many worker threads a scan with a limit of `jobs` files at work at
/// once uses: never more than `jobs`, than suits `cpus` (at least 2, at most
/// 256), or than the open-file limit `max_files` leaves room for after 16
/// descriptors for the rest of the process. At least 1.
int64_t WorkerCount(int64_t jobs, unsigned cpus, uint64_t max_files);

/// How many worker threads a scan may grow to while the storage keeps them
/// waiting (workers.h): never more than `jobs`, than 256, or than the
/// open-file limit `max_files` leaves room for as above. At least 1.
int64_t WorkerLimit(int64_t jobs, uint64_t max_files);

/// How many large selected files may wait, open, for a worker to hash them,
/// with `workers` workers under the open-file limit `max_files`: half of what
/// the workers and the rest of the process leave, at most 1024.
size_t WaitingFileBudget(int64_t workers, uint64_t max_files);

/// The processors this process may run on.
unsigned CpuCount();

/// The soft limit on open files; UINT64_MAX when there is none.
uint64_t OpenFileLimit();

}  // namespace tessary::business_cus
