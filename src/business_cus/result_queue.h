// What the workers of a scan find, on its way to the writer of the report,
// with how far the list is complete: below the smallest order key of the
// work not done yet (a directory not read, a batch not examined, a large
// file not hashed), every entry is known.
//
// A job's entries are handed on before its key is let go: with little
// room a worker waits for the writer in between, and the writer must not
// take the list as complete past what the worker still holds.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "business_cus/entry_chunk.h"

namespace tessary::business_cus {

class ResultQueue {
 public:
  /// At most about `room` entries wait for the writer to take them.
  explicit ResultQueue(size_t room);

  // The workers' side, called with the scheduler's lock held.

  /// Notes work not done yet, under the order key `key`.
  void Hold(std::string key);

  /// Notes the work held under `key` done; what it found is handed on.
  void Release(const std::string& key);

  /// Queues what a worker found, waiting on `lock` while too much waits
  /// already; `*found` is left empty.
  void HandOn(EntryChunk* found, std::unique_lock<std::mutex>* lock);

  /// Called by the last worker out: nothing more comes.
  void Close();

  // The writer's side.

  /// Waits a little on `lock`, held, for found entries and moves them into
  /// `t`. Returns whether the queue was closed by then.
  bool Collect(std::unique_lock<std::mutex>* lock, Taken* t);

  /// After Collect, outside the lock: how far the list is complete at the
  /// time the entries were collected, into `t->complete`.
  void Settle(bool closed, Taken* t);

 private:
  const size_t room_;
  const size_t take_at_;  // entries waiting that have the writer take them at once

  // The writer's: the work not done yet, and the keys last collected.
  std::multiset<std::string> holds_;
  std::vector<std::string> collected_held_;
  std::vector<std::string> collected_released_;

  // Guarded by the scheduler's lock. The order keys given and let go since
  // the writer last collected: it keeps them in order itself, so that the
  // lock is held no longer for that.
  std::vector<std::string> held_;
  std::vector<std::string> released_;
  std::vector<EntryChunk> found_;  // for the writer to take
  size_t found_entries_ = 0;
  bool closed_ = false;
  std::condition_variable taken_cv_;  // the writer took the entries
  std::condition_variable found_cv_;  // many entries wait for the writer, or the end came
};

}  // namespace tessary::business_cus
