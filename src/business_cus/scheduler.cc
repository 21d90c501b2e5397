#include "business_cus/scheduler.h"

#include <algorithm>
#include <utility>

#include "business_cus/order_key.h"

namespace tessary::business_cus {
namespace {

constexpr size_t kMaxQueuedFiles = 64 << 10;  // beyond this, workers examine before reading on
constexpr size_t kMaxLarge = 64 << 10;        // large files taken out of their batches at most

// Heap orders: the top is the largest file; equal waiting sizes go in list
// order.
struct Smaller {
  bool operator()(const WaitingFile& a, const WaitingFile& b) const {
    return a.size != b.size ? a.size < b.size : a.key > b.key;
  }
  bool operator()(const LargeFile& a, const LargeFile& b) const { return a.size < b.size; }
};

// The order key that the work of `job` holds back, if any.
bool HeldKey(const Job& job, std::string* key) {
  switch (job.kind) {
    case Job::Kind::kBatch:
      *key = KeyOf(job.batch.dir->key, job.batch.begin);
      return true;
    case Job::Kind::kLarge:
      *key = KeyOf(job.large.dir->key, job.large.index);
      return true;
    case Job::Kind::kWaiting:
      *key = job.waiting.key;
      return true;
    case Job::Kind::kNone:
      break;
  }
  return false;
}

}  // namespace

Scheduler::Scheduler(FileList list, int64_t workers, size_t waiting_budget, size_t result_room,
                     ScanCounters* counters)
    : rules_(list.rules()),
      hash_limit_(static_cast<int>(std::max<int64_t>(1, workers / 4))),
      record_limit_(std::max(hash_limit_, static_cast<int>(workers / 2))),
      waiting_budget_(waiting_budget),
      counters_(counters),
      results_(result_room),
      dirs_(std::move(list.directories())) {
  outstanding_dirs_ = dirs_.size();
  for (const DirTask& d : dirs_) results_.Hold(d.key);
  for (Batch& b : list.batches()) {
    queued_files_ += b.files;
    results_.Hold(KeyOf(b.dir->key, b.begin));
    batches_.push_back(std::move(b));
  }
  if (counters_) counters_->listed.fetch_add(list.files(), std::memory_order_relaxed);
  listed_ = dirs_.empty();
}

bool Scheduler::Next(Job* job, EntryChunk* found, StallMeter* meter) {
  std::string held;
  const bool holds = Holds(*job, &held);
  job->batch.dir.reset();
  job->large.dir.reset();
  job->waiting.file.reset();
  std::unique_lock<std::mutex> lock(mu_);
  // What the job found is with the writer before the list is complete
  // past it.
  results_.HandOn(found, &lock);
  if (holds) results_.Release(held);
  job->holds.clear();
  if (job->hashing) {
    --hashing_;
    hashed_sizes_.erase(job->hashed);
    job->hashing = false;
    work_cv_.notify_one();
  }
  job->kind = Job::Kind::kNone;
  for (;;) {
    const bool waiting = !failing_ && !walk_failed_ && (!waiting_.empty() || !large_.empty());
    // A waiting file larger than every one being hashed is likely the one
    // the run ends on: it starts at once, even while the listing goes on.
    if (waiting && hashing_ < record_limit_ && LargestWaiting() > LargestHashed()) {
      TakeLargest(job);
      return true;
    }
    if (!parts_.empty() && queued_files_ < kMaxQueuedFiles) {
      ListPart(&lock, meter);
      continue;
    }
    if (!dirs_.empty() && queued_files_ < kMaxQueuedFiles) {
      ReadOne(&lock, meter);
      continue;
    }
    if (waiting && (listed_ || hashing_ < hash_limit_)) {
      TakeLargest(job);
      return true;
    }
    if (!batches_.empty()) {
      Batch batch = std::move(batches_.front());
      batches_.pop_front();
      queued_files_ -= batch.files;
      if (failing_ || walk_failed_) {
        // The run is ending: only the listing goes on.
        results_.Release(KeyOf(batch.dir->key, batch.begin));
        lock.unlock();
        batch.dir.reset();
        lock.lock();
        continue;
      }
      job->kind = Job::Kind::kBatch;
      job->batch = std::move(batch);
      return true;
    }
    if (!parts_.empty()) {
      ListPart(&lock, meter);
      continue;
    }
    if (!dirs_.empty()) {
      ReadOne(&lock, meter);
      continue;
    }
    if (listed_ && ((waiting_.empty() && large_.empty()) || failing_ || walk_failed_)) break;
    ++idle_;
    work_cv_.wait(lock);
    --idle_;
  }
  work_cv_.notify_all();
  return false;
}

// Gives `job` the largest file known: one waiting open after it was
// examined, or one seen while listing, which is examined first. `mu_` held.
void Scheduler::TakeLargest(Job* job) {
  ++hashing_;
  job->hashing = true;
  job->hashed = hashed_sizes_.insert(LargestWaiting());
  if (large_.empty() || (!waiting_.empty() && waiting_.front().size >= large_.front().size)) {
    std::pop_heap(waiting_.begin(), waiting_.end(), Smaller());
    job->kind = Job::Kind::kWaiting;
    job->waiting = std::move(waiting_.back());
    waiting_.pop_back();
  } else {
    std::pop_heap(large_.begin(), large_.end(), Smaller());
    job->kind = Job::Kind::kLarge;
    job->large = std::move(large_.back());
    large_.pop_back();
  }
}

// The size of the largest file waiting to be hashed; `mu_` held.
int64_t Scheduler::LargestWaiting() const {
  return std::max(waiting_.empty() ? 0 : waiting_.front().size,
                  large_.empty() ? 0 : large_.front().size);
}

// The size of the largest file being hashed from the waiting ones; `mu_`
// held.
int64_t Scheduler::LargestHashed() const {
  return hashed_sizes_.empty() ? 0 : *hashed_sizes_.rbegin();
}

// Reads the directory on top of the stack; `lock` is held on entry and on
// return.
void Scheduler::ReadOne(std::unique_lock<std::mutex>* lock, StallMeter* meter) {
  const DirTask task = std::move(dirs_.back());
  dirs_.pop_back();
  if (walk_failed_ && task.key > walk_error_key_) {
    // A walk in order would have stopped before this directory.
    results_.Release(task.key);
    FinishDir();
    return;
  }
  lock->unlock();
  Listed out;
  ReadDir(task, rules_, meter, &out);
  lock->lock();
  if (out.failed && (!walk_failed_ || task.key < walk_error_key_)) {
    walk_failed_ = true;
    stopping_ = true;
    walk_error_key_ = task.key;
    walk_error_ = std::move(out.error);
  }
  if (out.vanished) {
    // Said after the scan, in list order, as the files that vanished are.
    EntryChunk skipped;
    skipped.Add(task.key, EntryChunk::Kind::kSkippedDir, {}, out.error);
    results_.HandOn(&skipped, lock);
  }
  Publish(&out);
  results_.Release(task.key);
  FinishDir();
}

// Lists the part of a big directory at the front of the queue; `lock` is
// held on entry and on return.
void Scheduler::ListPart(std::unique_lock<std::mutex>* lock, StallMeter* meter) {
  DirPart part = std::move(parts_.front());
  parts_.pop_front();
  lock->unlock();
  const std::string key = KeyOf(part.node->key, part.begin);
  Listed out;
  ListDirPart(part, rules_, meter, &out);
  part = {};  // the last part closes the directory, not under the lock
  lock->lock();
  Publish(&out);
  results_.Release(key);
  FinishDir();
}

// Hands out what a step of the walk found; `mu_` held.
void Scheduler::Publish(Listed* out) {
  if (counters_) counters_->listed.fetch_add(out->files, std::memory_order_relaxed);
  for (Batch& b : out->batches) {
    queued_files_ += b.files;
    results_.Hold(KeyOf(b.dir->key, b.begin));
    batches_.push_back(std::move(b));
  }
  for (LargeFile& f : out->large) {
    if (large_.size() >= kMaxLarge) {
      // Its batch, published together with it, examines it after all.
      f.dir->early[f.index] = false;
      continue;
    }
    results_.Hold(KeyOf(f.dir->key, f.index));
    large_.push_back(std::move(f));
    std::push_heap(large_.begin(), large_.end(), Smaller());
  }
  for (DirPart& p : out->parts) {
    results_.Hold(KeyOf(p.node->key, p.begin));
    parts_.push_back(std::move(p));
  }
  // The first child goes on top, so the walk stays roughly in order.
  for (auto it = out->children.rbegin(); it != out->children.rend(); ++it) {
    results_.Hold(it->key);
    dirs_.push_back(std::move(*it));
  }
  outstanding_dirs_ += out->parts.size() + out->children.size();
  Wake(out->batches.size() + out->children.size() + out->parts.size() + out->large.size());
}

// Wakes as many waiting workers as there are `jobs` new: with hundreds of
// workers on slow storage, waking them all for each directory read would
// have them queue on the lock for nothing. `mu_` held.
void Scheduler::Wake(size_t jobs) {
  if (jobs >= idle_) {
    if (idle_ > 0) work_cv_.notify_all();
    return;
  }
  for (size_t i = 0; i < jobs; ++i) work_cv_.notify_one();
}

// One directory less to read; the last one ends the listing. `mu_` held.
void Scheduler::FinishDir() {
  if (--outstanding_dirs_ > 0) return;
  listed_ = true;
  work_cv_.notify_all();
}

// The order key that `job` holds back, if any: where Progress moved it,
// else that of its work.
bool Scheduler::Holds(const Job& job, std::string* key) {
  if (job.kind == Job::Kind::kNone || job.holds.empty()) return HeldKey(job, key);
  *key = job.holds;
  return true;
}

void Scheduler::Progress(Job* job, EntryChunk* found, std::string below) {
  std::string held;
  if (!Holds(*job, &held)) return;
  std::unique_lock<std::mutex> lock(mu_);
  // As at the end of a job: the entries first, then the key let go.
  results_.HandOn(found, &lock);
  results_.Hold(below);
  results_.Release(held);
  job->holds = std::move(below);
}

void Scheduler::GiveBack(const Batch& rest) {
  std::vector<Batch> parts;
  uint32_t first = rest.begin, files = 0;
  for (uint32_t i = rest.begin; i < rest.end; ++i) {
    const EntryType t = rest.dir->entries.type(i);
    if (t == EntryType::kDir) continue;
    if (++files == kSlowBatchSize || i + 1 == rest.end) {
      parts.push_back({rest.dir, first, i + 1, files});
      first = i + 1;
      files = 0;
    }
  }
  if (files) parts.push_back({rest.dir, first, rest.end, files});
  std::lock_guard<std::mutex> lock(mu_);
  // In front, in list order, so that the walk's order is kept roughly.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    queued_files_ += it->files;
    results_.Hold(KeyOf(it->dir->key, it->begin));
    batches_.push_front(std::move(*it));
  }
  Wake(parts.size());
}

bool Scheduler::Defer(WaitingFile* file) {
  std::lock_guard<std::mutex> lock(mu_);
  if (waiting_.size() >= waiting_budget_) return false;
  results_.Hold(file->key);
  waiting_.push_back(std::move(*file));
  std::push_heap(waiting_.begin(), waiting_.end(), Smaller());
  work_cv_.notify_one();
  return true;
}

bool Scheduler::Take(Taken* t) {
  bool closed;
  {
    std::unique_lock<std::mutex> lock(mu_);
    closed = results_.Collect(&lock, t);
    t->failing = failing_ || walk_failed_;
  }
  results_.Settle(closed, t);
  return !closed;
}

void Scheduler::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  results_.Close();
}

void Scheduler::Fail(const std::string& key, std::string err) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!failing_ || key < fail_key_) {
    fail_key_ = key;
    fail_error_ = std::move(err);
  }
  failing_ = true;
  stopping_ = true;
  work_cv_.notify_all();
}

bool Scheduler::Failed(ScanError* err) const {
  if (walk_failed_) {
    *err = {walk_error_, /*walk=*/true};
  } else if (failing_) {
    *err = {fail_error_, /*walk=*/false};
  }
  return walk_failed_ || failing_;
}

}  // namespace tessary::business_cus
