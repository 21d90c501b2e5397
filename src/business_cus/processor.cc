#include "business_cus/processor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "base/fatal.h"
#include "base/os_error.h"
#include "base/output.h"
#include "business_cus/bounded_queue.h"
#include "business_cus/fs.h"
#include "business_cus/githash.h"
#include "business_cus/path.h"
#include "business_cus/select.h"

namespace tessary::business_cus {
namespace {

// How the work is laid out:
//
// A producer thread lists the files (the walk, or a list made before) and
// hands them to the workers in batches, each file numbered by its place in
// the list. Workers examine files in that order: suffix, open, status,
// signature. A selected file is hashed at once, unless it is large: then it
// waits, still open, in a heap from which the workers take the largest
// first, so that the biggest files start as early as possible and no single
// one is left to run alone at the end. While the list is still coming, some
// workers are kept for examining, so that large files do not hold up the
// rest. Results go to the main thread through a bounded queue and are put
// back in list order at the end, so the report is the same on every run
// whatever order the workers finished in.

constexpr size_t kBatchSize = 256;         // paths handed to a worker at once
constexpr size_t kMaxQueuedBatches = 256;  // paths waiting for a worker, in batches
constexpr int64_t kLargeFile = 4 << 20;    // files this large are hashed largest first
// Reads of this size keep the data in the processor's caches between the
// copy out of the page cache and the digest; the configured buffer size
// stays the upper bound.
constexpr int64_t kReadChunk = 256 << 10;
constexpr int kHashTries = 3;  // a file still changing after this many reads aborts the run

// A selected file as it waits for the report: its place in the list, its
// fingerprint, its modification time and, for detailed reports only, its path.
struct Found {
  uint64_t index = 0;
  Digest digest{};
  int64_t mtime = 0;
  std::string path;
};

struct Item {
  uint64_t index;
  EntryKind kind;
  bool kind_known;
  std::string path;
};

// A large selected file waiting, open, for a worker to hash it.
struct Pending {
  int64_t size;
  uint64_t index;
  std::string path;
  struct stat st;
  std::shared_ptr<File> file;
};

bool operator<(const Pending& a, const Pending& b) {
  return a.size != b.size ? a.size < b.size : a.index > b.index;
}

struct DigestHash {
  size_t operator()(const Digest& d) const {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);  // SHA-1 output is already uniform
    return h;
  }
};

std::string FormatTime(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

uint64_t OpenFileLimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return rl.rlim_cur;
}

unsigned CpuCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

bool SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// What one worker keeps from file to file.
struct WorkerState {
  Hasher hasher;
  std::unique_ptr<char[]> head{new char[kSignatureReadSize]};
};

using Producer = std::function<bool(const FileSink& sink, std::string* err)>;

class Scan {
 public:
  Scan(const Processor& p, bool walked)
      : p_(p),
        rules_(p.Config->SuffixRights),
        // Paths found by a walk are opened without following a link, so an
        // entry swapped for one after listing is not followed out of the
        // tree; a scan path naming one file may be a link.
        open_flags_(O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (walked ? O_NOFOLLOW : 0)),
        chunk_(static_cast<size_t>(std::clamp<int64_t>(p.Config->BufferSize, 1, kReadChunk))),
        results_(static_cast<size_t>(std::max<int64_t>(1, p.Config->FileChanSize))) {
    const uint64_t files = OpenFileLimit();
    workers_ = static_cast<int>(WorkerCount(p.Jobs, CpuCount(), files));
    // While files are still being listed, this many workers at most hash
    // large files; the others keep examining.
    hash_limit_ = workers_ > 1 ? workers_ - std::max(1, workers_ / 4) : 1;
    // Waiting files hold a descriptor each: stay well inside the limit.
    const uint64_t spare = files > 64 + static_cast<uint64_t>(workers_)
                               ? (files - 64 - static_cast<uint64_t>(workers_)) / 2
                               : 0;
    pending_budget_ = static_cast<size_t>(std::min<uint64_t>(spare, 1024));
  }

  // Runs the scan over what `produce` lists; returns the selected files in
  // list order.
  std::vector<Found> Run(const Producer& produce, bool stream_walk_errors) {
    active_ = workers_;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers_) + 1);
    try {
      for (int i = 0; i < workers_; ++i) threads.emplace_back([this] { Work(); });
      threads.emplace_back([this, &produce, stream_walk_errors] {
        Produce(produce, stream_walk_errors);
      });
    } catch (const std::system_error& e) {
      base::Abort(std::string("cannot start a worker thread: ") + e.what());
    }
    std::vector<Found> found;
    Found f;
    while (results_.Pop(&f)) found.push_back(std::move(f));
    for (std::thread& t : threads) t.join();
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.index < b.index; });
    return found;
  }

 private:
  void Produce(const Producer& produce, bool stream_walk_errors) {
    uint64_t next = 0;
    std::vector<Item> batch;
    batch.reserve(kBatchSize);
    FileSink sink = [&](std::string_view path, EntryKind kind) {
      batch.push_back({next++, kind, stream_walk_errors, std::string(path)});
      if (batch.size() == kBatchSize) PushBatch(&batch);
    };
    std::string err;
    if (!produce(sink, &err)) {
      // A listing error ends the run before anything a worker found counts.
      base::WriteStdout("Error:  " + err + "\n");
      base::Abort(err);
    }
    PushBatch(&batch);
    std::lock_guard<std::mutex> lock(mu_);
    listed_ = true;
    work_cv_.notify_all();
    fail_cv_.notify_all();
  }

  void PushBatch(std::vector<Item>* batch) {
    if (batch->empty()) return;
    std::unique_lock<std::mutex> lock(mu_);
    producer_cv_.wait(lock, [this] { return batches_.size() < kMaxQueuedBatches || failing_; });
    // Once a worker has failed, what is listed is only walked, to find out
    // whether the listing itself fails first.
    if (!failing_) {
      if (ScanCounters* c = p_.Counters) c->listed.fetch_add(batch->size(), std::memory_order_relaxed);
      batches_.push_back(std::move(*batch));
      work_cv_.notify_one();
    }
    batch->clear();
    batch->reserve(kBatchSize);
  }

  // Aborts the run with `err` from a worker, once the listing has finished:
  // a listing error takes precedence, as the listing comes first.
  [[noreturn]] void Fail(const std::string& err) {
    std::unique_lock<std::mutex> lock(mu_);
    failing_ = true;
    producer_cv_.notify_all();
    fail_cv_.wait(lock, [this] { return listed_; });
    base::Abort(err);
  }

  void Work() {
    WorkerState ws;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      const bool listing_over = listed_ && batches_.empty();
      if (!pending_.empty() && (hashing_ < hash_limit_ || listing_over)) {
        std::pop_heap(pending_.begin(), pending_.end());
        Pending job = std::move(pending_.back());
        pending_.pop_back();
        ++hashing_;
        lock.unlock();
        Hash(job.index, job.file->fd(), job.path, job.st, {}, true, &ws);
        job.file.reset();
        lock.lock();
        --hashing_;
        work_cv_.notify_one();
        continue;
      }
      if (!batches_.empty()) {
        std::vector<Item> batch = std::move(batches_.front());
        batches_.pop_front();
        producer_cv_.notify_one();
        lock.unlock();
        for (Item& item : batch) Examine(&item, &ws);
        if (ScanCounters* c = p_.Counters) c->examined.fetch_add(batch.size(), std::memory_order_relaxed);
        lock.lock();
        continue;
      }
      if (listing_over && pending_.empty()) break;
      work_cv_.wait(lock);
    }
    lock.unlock();
    if (active_.fetch_sub(1) == 1) results_.Close();
  }

  // Examines one listed file and hashes it when it is selected.
  void Examine(Item* item, WorkerState* ws) {
    const SuffixVerdict verdict = rules_.Classify(item->path);
    if (verdict == SuffixVerdict::kBlack) return;
    // Pipes, sockets and devices have no fixed content to fingerprint, and
    // opening or reading them can block, never end, or have side effects.
    if (item->kind_known && item->kind == EntryKind::kSpecial) return;
    auto file = std::make_shared<File>(OpenForReading(item->path));
    if (!file->valid()) {
      // Running out of descriptors says nothing about the file; skipping it
      // would leave a binary out of the report without a word.
      if (errno == EMFILE || errno == ENFILE) Fail(base::OsError("open", item->path, errno));
      return;  // vanished or not readable: passed over
    }
    struct stat st;
    if (::fstat(file->fd(), &st) != 0) Fail(base::OsError("stat", item->path, errno));
    if (!S_ISREG(st.st_mode)) return;
    size_t head = 0;
    if (verdict != SuffixVerdict::kWhite) {
      bool pass = false;
      std::string err;
      if (!checkBinaryFile(file->fd(), item->path, p_.Config->BinaryFlags, ws->head.get(), &head,
                           &pass, &err)) {
        Fail(err);
      }
      if (!pass) return;
    }
    if (st.st_size >= kLargeFile && Defer(item, st, file)) return;
    Hash(item->index, file->fd(), item->path, st, std::string_view(ws->head.get(), head), false,
         ws);
  }

  int OpenForReading(const std::string& path) {
    // Not updating access times saves a write per file where the file
    // system keeps them; only the owner (or root) may ask for that.
    if (noatime_.load(std::memory_order_relaxed)) {
      int fd = ::open(path.c_str(), open_flags_ | O_NOATIME);
      if (fd >= 0 || errno != EPERM) return fd;
      noatime_.store(false, std::memory_order_relaxed);
    }
    return ::open(path.c_str(), open_flags_);
  }

  // Queues a large selected file for hashing largest first. False when too
  // many files wait already; the caller then hashes it itself.
  bool Defer(Item* item, const struct stat& st, const std::shared_ptr<File>& file) {
    std::lock_guard<std::mutex> lock(mu_);
    if (pending_.size() >= pending_budget_) return false;
    pending_.push_back({st.st_size, item->index, std::move(item->path), st, file});
    std::push_heap(pending_.begin(), pending_.end());
    work_cv_.notify_one();
    return true;
  }

  // Hashes an open selected file and hands the result to the main thread.
  // `st` is the file's status taken before any of it was read; `head` holds
  // what was read from its start already. A file whose status changes while
  // it is read is read again from a fresh status, so that no fingerprint
  // mixes two states of it.
  void Hash(uint64_t index, int fd, const std::string& path, struct stat st,
            std::string_view head, bool rewind, WorkerState* ws) {
    if (rewind) ::lseek(fd, 0, SEEK_SET);
    if (st.st_size > kReadChunk) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Found found;
    std::string err;
    for (int attempt = 1;; ++attempt) {
      if (!ws->hasher.HashFrom(fd, path, st.st_size, head, chunk_, &found.digest, &err)) Fail(err);
      struct stat now;
      if (::fstat(fd, &now) != 0) Fail(base::OsError("stat", path, errno));
      if (SameStatus(st, now)) break;
      if (attempt == kHashTries) Fail("read " + path + ": file changed while being read");
      st = now;
      head = {};
      ::lseek(fd, 0, SEEK_SET);
    }
    if (ScanCounters* c = p_.Counters) {
      c->selected.fetch_add(1, std::memory_order_relaxed);
      c->bytes.fetch_add(static_cast<uint64_t>(st.st_size), std::memory_order_relaxed);
    }
    found.index = index;
    found.mtime = st.st_mtim.tv_sec;
    if (!p_.Brief) found.path = path;
    results_.Push(std::move(found));
  }

  const Processor& p_;
  const SuffixRules rules_;
  const int open_flags_;
  const size_t chunk_;
  int workers_ = 1;
  int hash_limit_ = 1;
  size_t pending_budget_ = 0;
  std::atomic<bool> noatime_{true};
  std::atomic<int> active_{0};
  BoundedQueue<Found> results_;

  std::mutex mu_;  // guards everything below
  std::condition_variable work_cv_;
  std::condition_variable producer_cv_;
  std::condition_variable fail_cv_;
  std::deque<std::vector<Item>> batches_;
  std::vector<Pending> pending_;  // a max-heap by size
  int hashing_ = 0;               // workers hashing a waiting file
  bool listed_ = false;
  bool failing_ = false;
};

ReportDocument BuildReport(const Processor& p, std::vector<Found> found) {
  ReportDocument doc;
  doc.brief = p.Brief;
  doc.tool_version = p.Config->ToolVersion;
  if (found.empty()) return doc;
  std::vector<Entry>& entries = doc.build.emplace();
  entries.reserve(found.size());
  if (p.Brief) {
    // Repeated fingerprints are dropped; the first in list order stays.
    std::unordered_set<Digest, DigestHash> seen;
    for (const Found& x : found) {
      if (seen.insert(x.digest).second) entries.push_back({HexDigest(x.digest), {}, {}});
    }
    return doc;
  }
  for (Found& x : found) {
    std::string rel;
    if (!Rel(p.Path, x.path, &rel)) rel.clear();
    entries.push_back({HexDigest(x.digest), std::move(rel), FormatTime(x.mtime)});
  }
  return doc;
}

}  // namespace

int64_t WorkerCount(int64_t jobs, unsigned cpus, uint64_t max_files) {
  // Hashing is bound by the processors once the files are in the page
  // cache; more threads than processors would only slow the largest file.
  const int64_t by_cpu = std::clamp<int64_t>(static_cast<int64_t>(cpus), 2, 256);
  // Each worker holds one descriptor; leave room for the standard streams
  // and the rest of the process.
  constexpr uint64_t kReserved = 16;
  const int64_t by_files =
      max_files > kReserved + 1
          ? static_cast<int64_t>(std::min<uint64_t>(max_files - kReserved, INT64_MAX))
          : 1;
  return std::max<int64_t>(1, std::min({jobs, by_cpu, by_files}));
}

bool Processor::getFiles(const std::string& path, PathList* list, bool* walked,
                         std::string* err) const {
  std::string type;
  if (!GetPathType(path, &type, err)) return false;
  *walked = type == "dir";
  if (!*walked) {
    list->push_back(path);
    return true;
  }
  std::unordered_set<std::string> ignore(Config->IgnoreDirs.begin(), Config->IgnoreDirs.end());
  if (!getDirFiles(path, ignore, list, err)) {
    base::WriteStdout("Error:  " + *err + "\n");
    return false;
  }
  return true;
}

ReportDocument Processor::getBinaryData(const PathList& list, bool walked) const {
  Scan scan(*this, walked);
  Producer from_list = [&list](const FileSink& sink, std::string*) {
    for (size_t i = 0; i < list.size(); ++i) sink(list[i], EntryKind::kRegular);
    return true;
  };
  return BuildReport(*this, scan.Run(from_list, false));
}

bool Processor::saveFile(const ReportDocument& doc, std::string* err) const {
  return WriteReportFile(ReportPath(OutPath, Config->OutFileName), EncodeReport(doc), err);
}

void Processor::Process() const {
  std::string type;
  std::string err;
  if (!GetPathType(Path, &type, &err)) base::Abort(err);
  const bool walked = type == "dir";
  Scan scan(*this, walked);
  std::unordered_set<std::string> ignore(Config->IgnoreDirs.begin(), Config->IgnoreDirs.end());
  // The listing runs alongside the hashing: files are examined as soon as
  // their directory has been read.
  Producer produce = [&](const FileSink& sink, std::string* walk_err) {
    if (!walked) {
      sink(Path, EntryKind::kRegular);
      return true;
    }
    return WalkFiles(Path, ignore, sink, walk_err);
  };
  ReportDocument doc = BuildReport(*this, scan.Run(produce, walked));
  if (!saveFile(doc, &err)) base::Abort(err);
}

}  // namespace tessary::business_cus
