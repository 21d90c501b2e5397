// The concurrent part of a scan: listing, examining and hashing files with a
// pool of workers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business_cus/githash.h"
#include "business_cus/progress.h"
#include "business_cus/selected_list.h"
#include "business_cus/walk.h"
#include "config/config.h"

namespace tessary::business_cus {

struct ScanOptions {
  int64_t jobs = 1;         // at most this many files at work at once
  bool keep_paths = false;  // whether the selected files' paths are needed
  const config::Config* config = nullptr;
  ScanCounters* counters = nullptr;  // optional
};

/// Walks the directory `root` (see getDirFiles for what is listed, and in
/// which order) and selects and hashes the binaries among the listed files
/// while the walk goes on, directories being read by several workers at
/// once. Returns the selected files in list order, with their fingerprints,
/// modification times and, when asked for, paths. A walk error writes
/// "Error:  ERROR" to standard output and aborts the run; so do a read or
/// status error while hashing, and running out of file descriptors, only
/// once the walk has finished, since a walk error comes first.
SelectedList ScanTree(const std::string& root, const ScanOptions& options);

/// Selects and hashes the files named in `list`, in the same way. With
/// `nofollow`, a listed path that is a symbolic link is not opened.
SelectedList ScanList(const PathList& list, bool nofollow, const ScanOptions& options);

/// How many worker threads a scan with a limit of `jobs` files at work at
/// once uses: never more than `jobs`, than suits `cpus`, or than the
/// open-file limit `max_files` leaves room for. At least 1.
int64_t WorkerCount(int64_t jobs, unsigned cpus, uint64_t max_files);

}  // namespace tessary::business_cus
