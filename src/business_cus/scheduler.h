// The scheduler of a scan: the work that getBinaryData's workers share, and
// which of them does what next.
//
// The workers share four kinds of work: directories to read for the walk
// (one of many entries is listed in parts, by several workers), batches of
// listed files to examine (getBinaryInfo), large files seen while listing
// and not examined yet, and large selected files waiting, still open, to be
// hashed. Reading directories comes first as long as the files queued for
// examining stay few, since the listing is what finds the work. Large files
// are taken largest first, so the biggest start early and no single one is
// left to run alone at the end; while the listing goes on, only a quarter of
// the workers take them, so that listing and examining never stop, except
// that a file larger than every one being hashed starts at once (up to half
// the workers): the run cannot end before it does.
//
// What the workers find goes to the writer of the report in chunks, one a
// job, with how far the list is complete (result_queue.h).
//
// A failure ends the scan's work once the listing is over: the workers are
// then given nothing more, and getBinaryData returns the failure. Of several
// walk errors the one returned is the one a walk in order would have met
// first: errors carry the order key of their directory. A walk error comes
// before any failure on a file, as it would in a walk done before any file
// is read, and of the failures on files the first in list order is
// returned. A directory that vanished before it was read is no failure:
// the walk passes it over, and it goes to the writer as a skipped entry
// under its own order key.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/file.h"
#include "business_cus/archive_scan.h"
#include "business_cus/entry_chunk.h"
#include "business_cus/file_list.h"
#include "business_cus/result_queue.h"
#include "business_cus/scan_counters.h"
#include "business_cus/scan_error.h"
#include "business_cus/walk.h"
#include "business_cus/worker_pool.h"

namespace tessary::business_cus {

/// A large selected file waiting, open, for a worker to hash it, or with
/// -archives a large archive to look inside.
struct WaitingFile {
  int64_t size = 0;
  std::string key;
  std::string path;
  struct stat st {};  // its status before any of it was read
  std::shared_ptr<base::File> file;
  // With a cache: whether the file is recorded once hashed, and the time of
  // day before its status was first taken (SettledBefore).
  bool record = false;
  struct timespec seen {};
  // With -archives: what its head says it is, looked inside once it is
  // hashed; whether the rules select it, for an archive that is only looked
  // inside; and whether it is the scan path, which as an archive is the
  // tree of its members and has no entry of its own.
  ArchiveKind archive = ArchiveKind::kNone;
  bool selected = true;
  bool root = false;
};

/// What a worker is given to do next.
struct Job {
  enum class Kind { kNone, kBatch, kLarge, kWaiting };
  Kind kind = Kind::kNone;
  Batch batch;          // kBatch: listed files to examine
  LargeFile large;      // kLarge: a large listed file to examine and hash at once
  WaitingFile waiting;  // kWaiting: a large selected file to hash

 private:
  friend class Scheduler;
  bool hashing = false;  // counted among the workers hashing large files
  std::multiset<int64_t>::iterator hashed;
  std::string holds;  // the order key it holds back, once Progress moved it
};

class Scheduler {
 public:
  /// Takes over `list` for `workers` workers; at most `waiting_budget` large
  /// selected files wait open at once, and at most about `result_room`
  /// entries wait for the writer to take them. `counters` may be null.
  Scheduler(FileList list, int64_t workers, size_t waiting_budget, size_t result_room,
            ScanCounters* counters);

  /// Ends the job last given in `*job`, if any, handing on `*found`, what
  /// it found, and gives the next one, waiting while there is none;
  /// meanwhile the worker reads directories for the walk, its calls noted
  /// on its `meter`. Returns false when the scan's work is done. The job's
  /// files and directories are let go here, outside the lock: closing a
  /// file contends with every open in the process.
  bool Next(Job* job, EntryChunk* found, StallMeter* meter);

  /// For the writer: waits a little for found entries and takes them, with
  /// how far the list is complete. False once every worker is out (Close)
  /// and the last entries are taken.
  bool Take(Taken* t);

  /// Called by the last worker out.
  void Close();

  /// Hands on `*found`, what the job `*job` found so far, which holds every
  /// entry of the job whose order key is below `below`: the list can be
  /// complete up to there before the job ends.
  void Progress(Job* job, EntryChunk* found, std::string below);

  /// Hands back the files of `rest`, a batch a worker has begun, in small
  /// batches that other workers take at once: on slow storage a batch cut
  /// for fast storage keeps one worker busy for long.
  void GiveBack(const Batch& rest);

  /// Queues a large selected file to be hashed largest first, taking it
  /// from `*file`. False when too many wait already; the caller then hashes
  /// it itself.
  bool Defer(WaitingFile* file);

  /// Notes the failure `err` of a worker on the file with the order key
  /// `key`: from now on only the listing goes on, and Next then returns
  /// false.
  void Fail(const std::string& key, std::string err);

  /// Once every worker is done: the failure that ends the scan, if any.
  bool Failed(ScanError* err) const;

  /// Set once the scan has failed: work under way may stop.
  const std::atomic<bool>& stopping() const { return stopping_; }

  /// The rules the walk lists by, shared by every worker.
  const WalkRules& rules() const { return rules_; }

 private:
  static bool Holds(const Job& job, std::string* key);
  void TakeLargest(Job* job);
  int64_t LargestWaiting() const;
  int64_t LargestHashed() const;
  void ReadOne(std::unique_lock<std::mutex>* lock, StallMeter* meter);
  void ListPart(std::unique_lock<std::mutex>* lock, StallMeter* meter);
  void Publish(Listed* out);
  void FinishDir();
  void Wake(size_t jobs);

  const WalkRules rules_;
  const int hash_limit_;    // workers hashing large files while the listing goes on
  const int record_limit_;  // the same for files larger than every one being hashed
  const size_t waiting_budget_;
  ScanCounters* const counters_;

  std::mutex mu_;  // guards everything below, and the workers' side of `results_`
  // Holds the order key of each piece of work not done yet: a directory to
  // read, a part to list, a batch or large file to examine, a file waiting
  // to be hashed.
  ResultQueue results_;
  std::condition_variable work_cv_;
  std::vector<DirTask> dirs_;      // a stack
  std::deque<DirPart> parts_;      // of big directories, to be listed
  size_t outstanding_dirs_ = 0;    // directories and parts queued or being read
  std::deque<Batch> batches_;
  size_t queued_files_ = 0;        // files in `batches_`
  std::vector<LargeFile> large_;   // a heap
  std::vector<WaitingFile> waiting_;  // a heap
  size_t idle_ = 0;                   // workers waiting for work
  int hashing_ = 0;                   // workers hashing large files
  std::multiset<int64_t> hashed_sizes_;  // the sizes of the files they hash
  bool listed_ = false;
  std::atomic<bool> stopping_{false};  // set with failing_ or walk_failed_
  bool failing_ = false;               // a worker failed on a file
  std::string fail_key_;
  std::string fail_error_;
  bool walk_failed_ = false;
  std::string walk_error_key_;
  std::string walk_error_;
};

}  // namespace tessary::business_cus
