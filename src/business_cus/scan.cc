#include "base/file.h"
#include "business_cus/scan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/fatal.h"
#include "base/os_error.h"
#include "base/output.h"
#include "base/bounded_queue.h"
#include "business_cus/fs.h"
#include "base/path.h"
#include "business_cus/select.h"

namespace tessary::business_cus {
namespace {

// How the work is laid out.
//
// The workers share four kinds of work: directories to read (one of many
// entries is listed in parts, by several workers), batches of listed files
// to examine (suffix, open, status, signature; a selected file is hashed at
// once; a batch is cut by bytes as well as by count, so that no worker is
// left with a long one at the end), large files seen while listing and not
// examined yet, and large selected files waiting, still open, to be hashed.
// Reading directories comes first as long as the files queued for examining
// stay few, since the listing is what finds the work. Large files are taken
// largest first, so the biggest start early and no single one is left to run
// alone at the end; while the listing goes on, only a quarter of the workers
// take them, so that listing and examining never stop, except that a file
// larger than every one being hashed starts at once (up to half the
// workers): the run cannot end before it does. The size of each listed file
// that will be opened is looked up while its directory is open, so that a
// large file does not wait for its turn to be examined: on a tree where one
// file's digest is most of the run, that turn comes too late.
//
// Every listed file carries a key: the positions, from the root down, of
// the entries that lead to it, encoded so that byte order of keys is the
// order of the walk (depth first, names in byte order). Results are sorted
// by key at the end, so the report is the same on every run whichever
// worker finished first. Directory read errors carry keys too: the one that
// a walk in order would have met first is the one reported.

constexpr uint32_t kBatchSize = 256;       // files handed to a worker at once
constexpr int64_t kBatchBytes = 8 << 20;   // a batch ends once its files hold this much
constexpr uint32_t kDirPart = 4096;        // entries of a directory listed by one worker
constexpr size_t kMaxQueuedFiles = 64 << 10;  // beyond this, workers examine before reading on
constexpr int64_t kLargeFile = 4 << 20;       // files this large are hashed largest first
constexpr size_t kMaxEarly = 64 << 10;        // large files taken out of their batches at most
// Reads of this size keep the data in the processor's caches between the
// copy out of the page cache and the digest; the configured buffer size
// stays the upper bound.
constexpr int64_t kReadChunk = 256 << 10;
constexpr int kHashTries = 3;  // a file still changing after this many reads aborts the run

// Appends `pos` to an order key. Lead bytes 00-7F, 80-BF, C0-DF and E0 start
// codes of one, two, three and five bytes for ever larger positions, so
// comparing keys byte by byte compares positions.
void AppendPosition(std::string* key, uint32_t pos) {
  auto put = [key](uint32_t b) { key->push_back(static_cast<char>(b & 0xFF)); };
  if (pos < 0x80) {
    put(pos);
  } else if (pos < 0x4080) {
    uint32_t p = pos - 0x80;
    put(0x80 | p >> 8), put(p);
  } else if (pos < 0x204080) {
    uint32_t p = pos - 0x4080;
    put(0xC0 | p >> 16), put(p >> 8), put(p);
  } else {
    put(0xE0), put(pos >> 24), put(pos >> 16), put(pos >> 8), put(pos);
  }
}

std::string KeyOf(const std::string& parent, uint32_t pos) {
  std::string key;
  key.reserve(parent.size() + 5);
  key.append(parent);
  AppendPosition(&key, pos);
  return key;
}

// A directory that has been read, shared by the batches of its files.
struct DirNode {
  std::string path;  // cleaned; children's paths are made from it
  std::string key;
  DirEntries entries;
  bool names_are_paths = false;  // a list given by name rather than a directory
  // Files taken out of their batches to be examined first; a byte each,
  // since the parts of a big directory are listed at the same time.
  std::vector<char> early;

  std::string PathOf(uint32_t i) const {
    return names_are_paths ? std::string(entries.name(i)) : ChildPath(path, entries.name(i));
  }
};

struct DirTask {
  std::string path;  // as it is opened and named in errors
  std::string base;  // cleaned, for the children's paths
  std::string key;
  bool nofollow;
};

// A part of a big directory, listed on its own so that several workers
// take the status of its files.
struct DirPart {
  std::shared_ptr<DirNode> node;
  std::shared_ptr<base::File> dir;  // open until every part is listed
  uint32_t begin, end;        // entries [begin, end) of `node`
};

struct Batch {
  std::shared_ptr<const DirNode> dir;
  uint32_t begin, end;  // entries [begin, end) of `dir`; only files among them count
  uint32_t files;       // how many of them are files
};

// A selected file on its way to the main thread.
struct Found {
  std::string key;
  Digest digest{};
  int64_t mtime = 0;
  std::string path;  // only when paths are kept
};

// A large selected file waiting, open, for a worker to hash it.
struct Pending {
  int64_t size;
  std::string key;
  std::string path;
  struct stat st;
  std::shared_ptr<base::File> file;
};

// The heap's top is the largest file; equal sizes go in list order.
bool operator<(const Pending& a, const Pending& b) {
  return a.size != b.size ? a.size < b.size : a.key > b.key;
}

// A large listed file, not examined yet: entry `index` of `dir`, of `size`
// bytes when it was listed.
struct Early {
  int64_t size;
  std::shared_ptr<const DirNode> dir;
  uint32_t index;
};

bool operator<(const Early& a, const Early& b) { return a.size < b.size; }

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

bool IsFile(EntryType t) { return t != EntryType::kDir && t != EntryType::kLink; }

// What one worker keeps from file to file.
struct WorkerState {
  Hasher hasher;
  base::ReadBuffer head = base::NewReadBuffer(kSignatureReadSize);
};

class Scan {
 public:
  explicit Scan(const ScanOptions& o)
      : o_(o),
        rules_(o.config->SuffixRights),
        ignore_(o.config->IgnoreDirs.begin(), o.config->IgnoreDirs.end()),
        chunk_(static_cast<size_t>(std::clamp<int64_t>(o.config->BufferSize, 1, kReadChunk))),
        results_(static_cast<size_t>(std::max<int64_t>(1, o.config->FileChanSize))) {
    const uint64_t files = OpenFileLimit();
    workers_ = static_cast<int>(WorkerCount(o.jobs, CpuCount(), files));
    hash_limit_ = std::max(1, workers_ / 4);
    record_limit_ = std::max(hash_limit_, workers_ / 2);
    // Waiting files hold a descriptor each: stay well inside the limit.
    const uint64_t used = 64 + static_cast<uint64_t>(workers_);
    pending_budget_ =
        static_cast<size_t>(files > used ? std::min<uint64_t>((files - used) / 2, 1024) : 0);
  }

  SelectedList ScanTree(const std::string& root) {
    struct stat st;
    if (::lstat(root.c_str(), &st) != 0) WalkFailed(base::OsError("lstat", root, errno));
    if (S_ISLNK(st.st_mode) || ignore_.count(std::string(base::Base(root)))) return {};
    if (!S_ISDIR(st.st_mode)) {
      PathList one;
      one.push_back(root);
      return ScanList(one, true);
    }
    open_flags_ |= O_NOFOLLOW;  // see ScanList
    dirs_.push_back({root, base::Clean(root), "", false});
    outstanding_dirs_ = 1;
    return Run();
  }

  SelectedList ScanList(const PathList& list, bool nofollow) {
    // Paths found by a walk are opened without following a link, so that an
    // entry swapped for one after listing is not followed out of the tree.
    if (nofollow) open_flags_ |= O_NOFOLLOW;
    auto node = std::make_shared<DirNode>();
    node->names_are_paths = true;
    for (size_t i = 0; i < list.size(); ++i) node->entries.Add(list[i], EntryType::kUnknown);
    for (uint32_t b = 0; b < node->entries.size(); b += kBatchSize) {
      const auto end = static_cast<uint32_t>(std::min<size_t>(b + kBatchSize, node->entries.size()));
      batches_.push_back({node, b, end, end - b});
    }
    if (o_.counters) o_.counters->listed.store(list.size(), std::memory_order_relaxed);
    listed_ = true;
    return Run();
  }

 private:
  SelectedList Run() {
    active_ = workers_;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers_));
    try {
      for (int i = 0; i < workers_; ++i) threads.emplace_back([this] { Work(); });
    } catch (const std::system_error& e) {
      base::Abort(std::string("cannot start a worker thread: ") + e.what());
    }
    SelectedList found;
    Found f;
    while (results_.Pop(&f)) found.Add(f.key, f.digest, f.mtime, f.path);
    for (std::thread& t : threads) t.join();
    found.SortByKey();
    return found;
  }

  // Ends the run on a walk error: the listing comes first, so nothing that
  // a worker found counts.
  [[noreturn]] static void WalkFailed(const std::string& err) {
    base::WriteStdout("Error:  " + err + "\n");
    base::Abort(err);
  }

  void Work() {
    WorkerState ws;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      const bool waiting = !failing_ && !walk_failed_ && (!pending_.empty() || !early_.empty());
      // A waiting file larger than every one being hashed is likely the one
      // the run ends on: it starts at once, even while the listing goes on.
      if (waiting && hashing_ < record_limit_ && LargestWaiting() > LargestHashed()) {
        HashLargest(&lock, &ws);
        continue;
      }
      if (!parts_.empty() && queued_files_ < kMaxQueuedFiles) {
        ListPart(&lock);
        continue;
      }
      if (!dirs_.empty() && queued_files_ < kMaxQueuedFiles) {
        ReadOne(&lock);
        continue;
      }
      if (waiting && (listed_ || hashing_ < hash_limit_)) {
        HashLargest(&lock, &ws);
        continue;
      }
      if (!batches_.empty()) {
        Batch batch = std::move(batches_.front());
        batches_.pop_front();
        queued_files_ -= batch.files;
        const bool ending = failing_ || walk_failed_;  // then only the listing goes on
        lock.unlock();
        if (!ending) Examine(batch, &ws);
        batch.dir.reset();
        lock.lock();
        continue;
      }
      if (!parts_.empty()) {
        ListPart(&lock);
        continue;
      }
      if (!dirs_.empty()) {
        ReadOne(&lock);
        continue;
      }
      if (listed_ && ((pending_.empty() && early_.empty()) || failing_)) break;
      work_cv_.wait(lock);
    }
    work_cv_.notify_all();
    lock.unlock();
    if (active_.fetch_sub(1) == 1) results_.Close();
  }

  // Hashes the largest file known: one waiting open after it was examined,
  // or one seen while listing, which is examined first. `lock` is held on
  // entry and on return.
  void HashLargest(std::unique_lock<std::mutex>* lock, WorkerState* ws) {
    ++hashing_;
    const auto hashed = hashed_sizes_.insert(LargestWaiting());
    if (early_.empty() || (!pending_.empty() && pending_.front().size >= early_.front().size)) {
      std::pop_heap(pending_.begin(), pending_.end());
      Pending job = std::move(pending_.back());
      pending_.pop_back();
      lock->unlock();
      ::lseek(job.file->fd(), 0, SEEK_SET);
      Hash(std::move(job.key), job.file->fd(), job.path, job.st, {}, ws);
      job.file.reset();  // closed before taking the lock: closing contends with every open
    } else {
      std::pop_heap(early_.begin(), early_.end());
      Early job = std::move(early_.back());
      early_.pop_back();
      lock->unlock();
      early_count_.fetch_sub(1, std::memory_order_relaxed);
      const DirNode& dir = *job.dir;
      ExamineFile(dir, job.index, dir.entries.type(job.index), ws, true);
      if (o_.counters) o_.counters->examined.fetch_add(1, std::memory_order_relaxed);
      job.dir.reset();
    }
    lock->lock();
    --hashing_;
    hashed_sizes_.erase(hashed);
    work_cv_.notify_one();
  }

  // The size of the largest file waiting to be hashed; `mu_` held.
  int64_t LargestWaiting() const {
    return std::max(pending_.empty() ? 0 : pending_.front().size,
                    early_.empty() ? 0 : early_.front().size);
  }

  // The size of the largest file being hashed from the waiting ones; `mu_`
  // held.
  int64_t LargestHashed() const { return hashed_sizes_.empty() ? 0 : *hashed_sizes_.rbegin(); }

  // Reads the directory on top of the stack; `lock` is held on entry and on
  // return.
  void ReadOne(std::unique_lock<std::mutex>* lock) {
    DirTask task = std::move(dirs_.back());
    dirs_.pop_back();
    if (walk_failed_ && task.key > walk_error_key_) {
      // A walk in order would have stopped before this directory.
      FinishDir();
      return;
    }
    lock->unlock();
    auto node = std::make_shared<DirNode>();
    std::string err;
    base::File dir;
    const bool ok = ReadDirectory(task.path, task.nofollow, &node->entries, &err, &dir);
    Listed out;
    std::vector<DirPart> parts;
    if (ok) {
      node->path = std::move(task.base);
      node->key = std::move(task.key);
      const uint32_t end = static_cast<uint32_t>(VisitedCount(node->entries, ignore_));
      if (end <= kDirPart) {
        List(dir.fd(), node, 0, end, &out);
      } else {
        // The status of each file is taken by several workers, a part each.
        node->early.assign(node->entries.size(), false);
        auto shared = std::make_shared<base::File>(std::move(dir));
        for (uint32_t b = 0; b < end; b += kDirPart) {
          parts.push_back({node, shared, b, std::min(end, b + kDirPart)});
        }
      }
    }
    // Neither closing nor freeing under the lock: closing contends with
    // every open in the process.
    dir = base::File();
    node.reset();
    lock->lock();
    if (!ok && (!walk_failed_ || task.key < walk_error_key_)) {
      walk_failed_ = true;
      walk_error_key_ = task.key;
      walk_error_ = err;
    }
    for (DirPart& p : parts) parts_.push_back(std::move(p));
    outstanding_dirs_ += parts.size();
    if (!parts.empty()) work_cv_.notify_all();
    Publish(&out);
    FinishDir();
  }

  // Lists the part of a big directory at the front of the queue; `lock` is
  // held on entry and on return.
  void ListPart(std::unique_lock<std::mutex>* lock) {
    DirPart part = std::move(parts_.front());
    parts_.pop_front();
    lock->unlock();
    Listed out;
    List(part.dir->fd(), part.node, part.begin, part.end, &out);
    part = {};  // the last part closes the directory, not under the lock
    lock->lock();
    Publish(&out);
    FinishDir();
  }

  // What listing entries [begin, end) of a directory gave.
  struct Listed {
    std::vector<DirTask> children;
    std::vector<Batch> batches;
    std::vector<Early> early;
    uint64_t files = 0;
  };

  // Lists entries [begin, end) of `node`, read from the open directory
  // `dir_fd`, into `out`.
  void List(int dir_fd, const std::shared_ptr<DirNode>& node, uint32_t begin, uint32_t end,
            Listed* out) {
    uint32_t first = begin, in_batch = 0;
    int64_t in_batch_bytes = 0;  // of the batch's files that will be read
    for (uint32_t i = begin; i < end; ++i) {
      const EntryType t = node->entries.type(i);
      if (t == EntryType::kLink) continue;
      if (t == EntryType::kDir) {
        std::string_view name = node->entries.name(i);
        if (ignore_.count(std::string(name))) continue;
        std::string path = ChildPath(node->path, name);
        out->children.push_back({path, path, KeyOf(node->key, i), true});
        continue;
      }
      ++out->files;
      if (t == EntryType::kRegular) in_batch_bytes += FindLarge(dir_fd, node, i, &out->early);
      if (++in_batch == kBatchSize || in_batch_bytes >= kBatchBytes) {
        out->batches.push_back({node, first, i + 1, in_batch});
        first = i + 1;
        in_batch = 0;
        in_batch_bytes = 0;
      }
    }
    if (in_batch) out->batches.push_back({node, first, end, in_batch});
  }

  // Hands out what a listing found; `mu_` held.
  void Publish(Listed* out) {
    if (o_.counters) o_.counters->listed.fetch_add(out->files, std::memory_order_relaxed);
    for (Batch& b : out->batches) {
      queued_files_ += b.files;
      batches_.push_back(std::move(b));
    }
    for (Early& e : out->early) {
      early_.push_back(std::move(e));
      std::push_heap(early_.begin(), early_.end());
    }
    // The first child goes on top, so the walk stays roughly in order.
    for (auto it = out->children.rbegin(); it != out->children.rend(); ++it) {
      dirs_.push_back(std::move(*it));
    }
    outstanding_dirs_ += out->children.size();
    if (!out->batches.empty() || !out->children.empty()) work_cv_.notify_all();
  }

  // One directory less to read; the last one ends the listing. `mu_` held.
  void FinishDir() {
    if (--outstanding_dirs_ > 0) return;
    if (walk_failed_) WalkFailed(walk_error_);
    listed_ = true;
    work_cv_.notify_all();
  }

  // Aborts the run with `err` from a worker, once the listing has finished:
  // a walk error comes first, as it would in a walk done before any file is
  // read. Until then this worker helps to finish the listing.
  [[noreturn]] void Fail(const std::string& err) {
    std::unique_lock<std::mutex> lock(mu_);
    failing_ = true;
    work_cv_.notify_all();
    while (!listed_) {
      if (!parts_.empty()) {
        ListPart(&lock);
      } else if (!dirs_.empty()) {
        ReadOne(&lock);
      } else {
        work_cv_.wait(lock);
      }
    }
    base::Abort(err);
  }

  // Adds entry `i` of `node`, a regular file when listed, to `early` when
  // it is large and will be opened. Returns the bytes that examining it in
  // its batch may read.
  int64_t FindLarge(int dir_fd, const std::shared_ptr<DirNode>& node, uint32_t i,
                    std::vector<Early>* early) {
    const std::string_view name = node->entries.name(i);
    if (rules_.Classify(name) == SuffixVerdict::kBlack) return 0;
    struct stat st;
    if (::fstatat(dir_fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      return 0;  // whatever went wrong, examining the file will tell
    }
    if (st.st_size < kLargeFile) return st.st_size;
    if (early_count_.fetch_add(1, std::memory_order_relaxed) >= kMaxEarly) {
      early_count_.fetch_sub(1, std::memory_order_relaxed);
      return st.st_size;  // it stays in its batch
    }
    if (node->early.empty()) node->early.resize(node->entries.size());
    node->early[i] = true;
    early->push_back({st.st_size, node, i});
    return 0;
  }

  void Examine(const Batch& batch, WorkerState* ws) {
    uint64_t examined = 0;
    const DirNode& dir = *batch.dir;
    for (uint32_t i = batch.begin; i < batch.end; ++i) {
      const EntryType t = dir.entries.type(i);
      if (!IsFile(t) || (!dir.early.empty() && dir.early[i])) continue;
      ++examined;
      ExamineFile(*batch.dir, i, t, ws);
    }
    if (o_.counters) o_.counters->examined.fetch_add(examined, std::memory_order_relaxed);
  }

  // Examines entry `i` of `dir` and hashes it when selected; a large one is
  // left waiting for its turn, unless `hash_now`.
  void ExamineFile(const DirNode& dir, uint32_t i, EntryType type, WorkerState* ws,
                   bool hash_now = false) {
    const std::string_view name = dir.entries.name(i);
    const SuffixVerdict verdict = rules_.Classify(name);
    if (verdict == SuffixVerdict::kBlack) return;
    // Pipes, sockets and devices have no fixed content to fingerprint, and
    // opening or reading them can block, never end, or have side effects.
    if (type == EntryType::kSpecial) return;
    std::string path = dir.PathOf(i);
    auto file = std::make_shared<base::File>(OpenForReading(path));
    if (!file->valid()) {
      // Running out of descriptors says nothing about the file; skipping it
      // would leave a binary out of the report without a word.
      if (errno == EMFILE || errno == ENFILE) Fail(base::OsError("open", path, errno));
      return;  // vanished or not readable: passed over
    }
    struct stat st;
    if (::fstat(file->fd(), &st) != 0) Fail(base::OsError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return;
    size_t head = 0;
    if (verdict != SuffixVerdict::kWhite) {
      bool pass = false;
      std::string err;
      if (!checkBinaryFile(file->fd(), path, o_.config->BinaryFlags, ws->head.get(), &head, &pass,
                           &err)) {
        Fail(err);
      }
      if (!pass) return;
    }
    std::string key = KeyOf(dir.key, i);
    if (!hash_now && st.st_size >= kLargeFile && Defer(&key, &path, st, file)) return;
    Hash(std::move(key), file->fd(), path, st, std::string_view(ws->head.get(), head), ws);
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
  bool Defer(std::string* key, std::string* path, const struct stat& st,
             const std::shared_ptr<base::File>& file) {
    std::lock_guard<std::mutex> lock(mu_);
    if (pending_.size() >= pending_budget_) return false;
    pending_.push_back({st.st_size, std::move(*key), std::move(*path), st, file});
    std::push_heap(pending_.begin(), pending_.end());
    work_cv_.notify_one();
    return true;
  }

  // Hashes an open selected file and hands the result to the main thread.
  // `st` is the file's status taken before any of it was read; `head` holds
  // what was read from its start already. A file whose status changes while
  // it is read is read again from a fresh status, so that no fingerprint
  // mixes two states of it.
  void Hash(std::string key, int fd, const std::string& path, struct stat st,
            std::string_view head, WorkerState* ws) {
    if (st.st_size > kReadChunk) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Found found;
    std::string err;
    for (int attempt = 1;; ++attempt) {
      struct stat now;
      const auto still_same = [&] {
        if (::fstat(fd, &now) != 0) Fail(base::OsError("stat", path, errno));
        return SameStatus(st, now);
      };
      bool changed = false;
      if (!ws->hasher.HashFrom(fd, path, st.st_size, head, chunk_, &found.digest, &err, still_same,
                               &changed)) {
        Fail(err);
      }
      if (!changed && still_same()) break;
      if (attempt == kHashTries) Fail("read " + path + ": file changed while being read");
      st = now;
      head = {};
      ::lseek(fd, 0, SEEK_SET);
    }
    if (ScanCounters* c = o_.counters) {
      c->selected.fetch_add(1, std::memory_order_relaxed);
      c->bytes.fetch_add(static_cast<uint64_t>(st.st_size), std::memory_order_relaxed);
    }
    found.key = std::move(key);
    found.mtime = st.st_mtim.tv_sec;
    if (o_.keep_paths) found.path = path;
    results_.Push(std::move(found));
  }

  const ScanOptions o_;
  const SuffixRules rules_;
  const IgnoreSet ignore_;
  const size_t chunk_;
  int open_flags_ = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int workers_ = 1;
  int hash_limit_ = 1;  // workers hashing waiting files while the listing goes on
  int record_limit_ = 1;  // the same for files larger than every one being hashed
  size_t pending_budget_ = 0;
  std::atomic<bool> noatime_{true};
  std::atomic<int> active_{0};
  std::atomic<size_t> early_count_{0};  // entries marked early and not yet taken
  base::BoundedQueue<Found> results_;

  std::mutex mu_;  // guards everything below
  std::condition_variable work_cv_;
  std::vector<DirTask> dirs_;  // a stack
  std::deque<DirPart> parts_;  // of big directories, to be listed
  size_t outstanding_dirs_ = 0;  // directories and parts queued or being read
  std::deque<Batch> batches_;
  std::vector<Pending> pending_;  // a heap
  std::vector<Early> early_;      // a heap
  size_t queued_files_ = 0;       // files in `batches_`
  int hashing_ = 0;               // workers hashing a waiting file
  std::multiset<int64_t> hashed_sizes_;  // the sizes of the files they hash
  bool listed_ = false;
  bool failing_ = false;  // a worker is about to abort the run
  bool walk_failed_ = false;
  std::string walk_error_key_;
  std::string walk_error_;
};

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

SelectedList ScanTree(const std::string& root, const ScanOptions& options) {
  return Scan(options).ScanTree(root);
}

SelectedList ScanList(const PathList& list, bool nofollow, const ScanOptions& options) {
  return Scan(options).ScanList(list, nofollow);
}

}  // namespace tessary::business_cus
