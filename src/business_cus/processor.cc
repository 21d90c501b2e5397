#include "business_cus/processor.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/os_error.h"
#include "business_cus/budget.h"
#include "business_cus/file_status.h"
#include "business_cus/order_key.h"
#include "business_cus/worker_pool.h"

namespace tessary::business_cus {
namespace {

constexpr int64_t kExtraReadChunk = 64 << 10;

}  // namespace

bool Processor::Process(ScanError* err) const {
  FileList list(*Config);
  ReportDocument doc;
  if (!getFiles(Path, &list, err) || !getBinaryData(std::move(list), &doc, err)) return false;
  if (!saveFile(doc, &err->text)) return false;
  // What the report leaves out, said once it is written.
  for (const std::string& skipped : doc.skipped) base::Log("skipped: " + skipped);
  if (const size_t n = doc.skipped.size(); n == 1) {
    base::Log("1 file could not be read and is not in the report.");
  } else if (n > 1) {
    base::Log(std::to_string(n) + " files could not be read and are not in the report.");
  }
  return true;
}

bool Processor::getFiles(const std::string& path, FileList* list, ScanError* err) const {
  std::string type;
  if (!GetPathType(path, &type, &err->text)) return false;
  if (type == "dir") return getDirFiles(path, list, err);
  *list = FileList(*Config);
  list->AddPath(path, /*nofollow=*/false);
  return true;
}

bool Processor::getDirFiles(const std::string& root, FileList* list, ScanError* err) const {
  *list = FileList(*Config);
  return ListRoot(root, list, err);
}

bool Processor::getBinaryData(FileList list, ReportDocument* doc, ScanError* err) const {
  const uint64_t max_files = OpenFileLimit();
  const int64_t base = WorkerCount(Jobs, CpuCount(), max_files);
  const int64_t limit = WorkerLimit(Jobs, max_files);
  Scheduler scheduler(std::move(list), base, WaitingFileBudget(limit, max_files), Counters);
  base::BoundedQueue<Found> results(static_cast<size_t>(std::max<int64_t>(1, Config->FileChanSize)));
  // The last worker to finish closes the results, which ends the main
  // thread's collecting.
  WorkerPool workers(
      base, limit,
      [&](bool extra, StallMeter* meter) {
        // The workers added for slow storage read less at a time, so that
        // many of them stay within the memory of a few.
        runWorker(&scheduler, &results, extra ? kExtraReadChunk : kReadChunk, meter);
      },
      [&] { results.Close(); });
  std::string start_error;
  // Those that started finish the listing and stop.
  if (!workers.Start(&start_error)) scheduler.Fail("", start_error);
  *doc = {Brief, Config->ToolVersion, Path, {}, {}};
  std::vector<std::pair<std::string, std::string>> skipped;  // key, error
  for (Found f; results.Pop(&f);) {
    if (!f.skipped.empty()) {
      skipped.emplace_back(std::move(f.key), std::move(f.skipped));
    } else {
      doc->build.Add(f.key, f.digest, f.mtime, f.path);
    }
  }
  workers.Join();
  if (scheduler.Failed(err)) return false;
  std::sort(skipped.begin(), skipped.end());
  for (auto& s : skipped) doc->skipped.push_back(std::move(s.second));
  doc->build.SortByKey();
  if (Brief) doc->build.KeepFirstOfEachDigest();
  return true;
}

// One worker: takes jobs until there are none, running getBinaryInfo on
// each listed file.
void Processor::runWorker(Scheduler* scheduler, base::BoundedQueue<Found>* results,
                          int64_t max_chunk, StallMeter* meter) const {
  WorkerState w(scheduler, results, max_chunk, meter);
  if (Counters) w.hasher.CountInto(&Counters->bytes);
  w.hasher.StopOn(&scheduler->stopping());
  Job job;
  while (scheduler->Next(&job, meter)) {
    uint64_t examined = 0;
    switch (job.kind) {
      case Job::Kind::kBatch:
        for (uint32_t i = job.batch.begin; i < job.batch.end; ++i) {
          if (scheduler->stopping().load(std::memory_order_relaxed)) break;  // the scan failed
          if (!job.batch.Holds(i)) continue;
          getBinaryInfo({job.batch.dir.get(), i}, &w);
          ++examined;
          // Found slow meanwhile: the rest goes to workers waiting for work.
          if (job.batch.end - i > kSlowBatchSize && meter->Slow()) {
            scheduler->GiveBack({job.batch.dir, i + 1, job.batch.end, 0});
            break;
          }
        }
        break;
      case Job::Kind::kLarge:
        getBinaryInfo({job.large.dir.get(), job.large.index}, &w, /*hash_now=*/true);
        examined = 1;
        break;
      case Job::Kind::kWaiting:
        hashWaiting(&job.waiting, &w);
        break;
      case Job::Kind::kNone:
        break;
    }
    if (Counters && examined) Counters->examined.fetch_add(examined, std::memory_order_relaxed);
  }
}

void Processor::getBinaryInfo(const ListedFile& file, WorkerState* w, bool hash_now) const {
  const SuffixVerdict verdict = w->scheduler->rules().suffixes.Classify(file.name());
  if (verdict == SuffixVerdict::kBlack) return;
  // Pipes, sockets and devices have no fixed content to fingerprint, and
  // opening or reading them can block, never end, or have side effects.
  if (file.type() == EntryType::kSpecial) return;
  std::string path = file.path();
  // The open is what waits on slow storage: a lookup and an open, each
  // answered before the next can go (worker_pool.h).
  const auto start = StallMeter::Clock::now();
  auto f = std::make_shared<base::File>(OpenListed(file, path, &w->noatime));
  w->meter->Note(start);
  if (!f->valid()) {
    const int open_errno = errno;
    // Running out of descriptors says nothing about the file; skipping it
    // would leave a binary out of the report without a word.
    if (open_errno == EMFILE || open_errno == ENFILE) {
      w->scheduler->Fail(KeyOf(file.dir->key, file.index), base::OsError("open", path, open_errno));
      return;
    }
    // A socket, or a device without its driver, named as the scan path or
    // swapped in after listing: passed over without a word, as special
    // files are.
    if (open_errno == ENXIO || open_errno == ENODEV) return;
    // Vanished or not readable: passed over, and said so after the scan.
    Found skipped;
    skipped.skipped = base::OsError("open", path, open_errno);
    skipped.key = KeyOf(file.dir->key, file.index);
    w->results->Push(std::move(skipped));
    return;
  }
  struct stat st;
  std::string err;
  if (!getFileSize(f->fd(), path, &st, &err)) {
    w->scheduler->Fail(KeyOf(file.dir->key, file.index), std::move(err));
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  size_t head = 0;
  if (verdict != SuffixVerdict::kWhite) {
    bool pass = false;
    if (!checkBinaryFile(f->fd(), path, Config->BinaryFlags, w->head.get(), &head, &pass, &err)) {
      w->scheduler->Fail(KeyOf(file.dir->key, file.index), std::move(err));
      return;
    }
    if (!pass) return;
  }
  WaitingFile waiting{st.st_size, KeyOf(file.dir->key, file.index), std::move(path), st, f};
  // A large file waits for its turn, largest first (scheduler.h), unless
  // too many wait already.
  if (!hash_now && st.st_size >= kLargeFile && w->scheduler->Defer(&waiting)) return;
  fingerprint(&waiting, std::string_view(w->head.get(), head), w);
}

void Processor::hashWaiting(WaitingFile* file, WorkerState* w) const { fingerprint(file, {}, w); }

void Processor::fingerprint(WaitingFile* file, std::string_view head, WorkerState* w) const {
  Found found;
  std::string err;
  // A big file is named on the status line while it is hashed.
  const bool noted = Counters && file->st.st_size >= HashingNow::kNoted;
  const uint64_t token = noted ? Counters->hashing.Begin(file->path, file->st.st_size) : 0;
  const bool hashed = GitHash(file->file->fd(), file->path,
                              std::min(Config->BufferSize, w->max_chunk), head, &file->st,
                              &w->hasher, &found.digest, &err);
  if (noted) Counters->hashing.End(token);
  if (!hashed) {
    // Told to stop: the scan has failed already.
    if (!w->hasher.Stopped()) w->scheduler->Fail(file->key, std::move(err));
    return;
  }
  if (Counters) Counters->selected.fetch_add(1, std::memory_order_relaxed);
  found.key = std::move(file->key);
  found.mtime = file->st.st_mtim.tv_sec;
  if (!Brief) found.path = std::move(file->path);
  w->results->Push(std::move(found));
}

bool Processor::saveFile(const ReportDocument& doc, std::string* err) const {
  base::AtomicFile file;
  return file.Create(ReportPath(OutPath, Config->OutFileName), err) &&
         WriteReport(doc, &file, err) && file.Commit(err);
}

}  // namespace tessary::business_cus
