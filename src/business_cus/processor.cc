#include "business_cus/processor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/file.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/path.h"
#include "business_cus/archive_head.h"
#include "business_cus/archive_scan.h"
#include "business_cus/budget.h"
#include "business_cus/entry_text.h"
#include "business_cus/file_status.h"
#include "business_cus/image_scan.h"
#include "business_cus/member_entries.h"
#include "business_cus/order_key.h"
#include "business_cus/record_policy.h"
#include "business_cus/scan_records.h"
#include "business_cus/scan_run.h"
#include "business_cus/skipped.h"
#include "business_cus/worker_pool.h"

namespace tessary::business_cus {
namespace {

// Whether `path` is a directory that holds an OCI image layout.
bool IsImageLayout(const std::string& path) {
  const base::File dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.valid() && IsImageDir(dir.fd());
}

constexpr int64_t kExtraReadChunk = 64 << 10;

// Where the text goes when the report could not be made.
class Nowhere : public base::ByteSink {
 public:
  bool Write(std::string_view, std::string*) override { return true; }
};

}  // namespace

bool Processor::Process(ScanError* err) const {
  FileList list(SelectionRules::Of(*Config, Options.Exclude, Options.Archives));
  if (!getFiles(Options.Path, &list, err)) return false;
  ScanCache earlier;
  CacheWriter fresh;
  bool usable = false, recording = false;
  if (!Options.Cache.empty() &&
      !openCache(list.rules().select, &earlier, &fresh, &usable, &recording, err)) {
    return false;
  }
  if (recording || usable) {
    list.UseCache(usable ? &earlier : nullptr, recording, base::Clean(Options.Path));
  }
  ReportDocument doc = getBinaryData(std::move(list));
  if (recording) doc.cache = &fresh;
  if (!saveFile(&doc, err)) return false;
  // The cache follows the report: what it records is what the report says.
  if (std::string why; recording && !fresh.Commit(&why)) base::Log("cache not written: " + why);
  // What the report leaves out, said once it is written.
  if (Counters) Counters->skipped.store(doc.skipped.size(), std::memory_order_relaxed);
  LogSkipped(doc.skipped, doc.skipped_dirs);
  return true;
}

// Opens the earlier scan's cache, saying in a log line why it is not used
// when it is not, and starts the new one. `*usable` tells whether the
// earlier one is to be read, `*recording` whether there is a new one. False
// when the file there is not a cache: it is kept, and there is no scan.
bool Processor::openCache(const SelectionRules& rules, ScanCache* earlier, CacheWriter* fresh,
                          bool* usable, bool* recording, ScanError* err) const {
  const CacheBinding binding = CacheBinding::Of(Options.Path, rules, Config->ToolVersion);
  std::string why;
  const ScanCache::State state = earlier->Open(Options.Cache, binding, &why);
  if (state == ScanCache::State::kForeign) {
    *err = {"refused cache " + Options.Cache + ": " + why + ", which is not replaced", false};
    return false;
  }
  *usable = state == ScanCache::State::kUsable;
  if (state == ScanCache::State::kIgnored || state == ScanCache::State::kRefused) {
    base::Log("cache " + Options.Cache + ": " + why + "; not used");
  }
  // Where others may write, no cache is read, nor left for the next scan.
  if (state == ScanCache::State::kRefused) return true;
  std::string create_error;
  if (!fresh->Create(Options.Cache, binding, &create_error)) {
    base::Log("cache not written: " + create_error);
    return true;
  }
  *recording = true;
  return true;
}

bool Processor::getFiles(const std::string& path, FileList* list, ScanError* err) const {
  std::string type;
  if (!GetPathType(path, &type, &err->text)) return false;
  // With -archives, an OCI image layout given as the scan path is the
  // tree its image presents, not the blobs it is made of.
  if (type == "dir" && !(Options.Archives && IsImageLayout(path))) {
    return getDirFiles(path, list, err);
  }
  leaveOutOwn(list);
  list->AddPath(path, /*nofollow=*/false);
  return true;
}

bool Processor::getDirFiles(const std::string& root, FileList* list, ScanError* err) const {
  leaveOutOwn(list);
  return ListRoot(root, list, err);
}

// Has `list` leave out what this scan writes: the report's temporaries
// beside it (an earlier report is a file like any other), and the cache and
// its temporaries. Their directories are known by device and inode, which
// whatever path names them, the walk's included, leads to.
void Processor::leaveOutOwn(FileList* list) const {
  std::vector<OwnFile> own;
  const auto add = [&own](const std::string& path, bool itself) {
    const std::string clean = base::Clean(path);
    struct stat dir;
    if (::stat(std::string(base::Dir(clean)).c_str(), &dir) != 0) return;
    own.push_back({dir.st_dev, dir.st_ino, std::string(base::Base(clean)), itself});
  };
  if (Config) add(ReportPath(Options.OutPath, Config->OutFileName), false);
  struct stat cache;
  bool cache_known = false;
  if (!Options.Cache.empty()) {
    add(Options.Cache, true);
    cache_known = ::stat(Options.Cache.c_str(), &cache) == 0;
  }
  list->LeaveOut(std::move(own), cache_known ? &cache : nullptr);
}

ReportDocument Processor::getBinaryData(FileList list) const {
  const uint64_t max_files = OpenFileLimit();
  const int64_t base = WorkerCount(Options.Jobs, CpuCount(), max_files);
  const int64_t limit = WorkerLimit(Options.Jobs, max_files);
  // Held by the workers' function, which the run keeps until its end.
  std::shared_ptr<DigestLanes> lanes;
  if (Options.Digests) lanes = std::make_shared<DigestLanes>(CpuCount());
  auto run = std::make_unique<ScanRun>(
      std::move(list), base, limit, WaitingFileBudget(limit, max_files),
      static_cast<size_t>(std::max<int64_t>(1, Config->FileChanSize)), Counters,
      [this, lanes](Scheduler* scheduler, bool extra, StallMeter* meter) {
        // The workers added for slow storage read less at a time, so that
        // many of them stay within the memory of a few.
        runWorker(scheduler, extra ? kExtraReadChunk : kReadChunk, meter, lanes.get());
      });
  return {Options.Brief, Config->ToolVersion, Options.Path, std::move(run), {}};
}

// One worker: takes jobs until there are none, running getBinaryInfo on
// each listed file.
void Processor::runWorker(Scheduler* scheduler, int64_t max_chunk, StallMeter* meter,
                          DigestLanes* lanes) const {
  WorkerState w(scheduler, max_chunk, meter);
  if (Counters) w.hasher.CountInto(&Counters->bytes);
  if (Options.Digests) w.hasher.WithDigests(lanes);
  w.hasher.StopOn(&scheduler->stopping());
  Job& job = w.job;
  while (scheduler->Next(&job, &w.found, meter)) {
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
        // With -digests a large file costs several times as much, and the
        // largest, hashed last, would be the run's tail: it waits its turn.
        getBinaryInfo({job.large.dir.get(), job.large.index}, &w, /*hash_now=*/!Options.Digests);
        examined = 1;
        break;
      case Job::Kind::kWaiting:
        hashWaiting(&job.waiting, &w);
        break;
      case Job::Kind::kNone:
        break;
    }
    if (Counters) {
      w.hasher.FlushCount();
      if (examined) Counters->examined.fetch_add(examined, std::memory_order_relaxed);
      if (w.selected) Counters->selected.fetch_add(w.selected, std::memory_order_relaxed);
    }
    w.selected = 0;
  }
}

void Processor::getBinaryInfo(const ListedFile& file, WorkerState* w, bool hash_now) const {
  const WalkRules& rules = w->scheduler->rules();
  const SuffixVerdict verdict = file.dir->entries.verdict(file.index);
  if (!rules.select.Opened(verdict) || !SelectionRules::Examined(file.type())) return;
  if (const DirRecords* cached = file.dir->cached.get();
      cached && cached->trusted[file.index] && takeRecord(file, *cached, w)) {
    return;
  }
  // With a cache, a file of a directory is recorded once examined, if its
  // times are older than the moment its examination began by a margin.
  const bool record = rules.record && !file.dir->names_are_paths;
  struct timespec seen {};
  if (record) ::clock_gettime(CLOCK_REALTIME, &seen);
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
    // Named as the scan path or swapped in after listing.
    if (!SelectionRules::Examined(open_errno)) return;
    // Vanished or not readable: passed over, and said so after the scan.
    w->found.Add(KeyOf(file.dir->key, file.index), EntryChunk::Kind::kSkipped, {},
                 base::OsError("open", path, open_errno));
    return;
  }
  struct stat st;
  std::string err;
  if (!getFileSize(f->fd(), path, &st, &err)) {
    w->scheduler->Fail(KeyOf(file.dir->key, file.index), std::move(err));
    return;
  }
  if (Options.Archives && file.dir->names_are_paths && S_ISDIR(st.st_mode)) {
    enterImageLayout(f->fd(), path, KeyOf(file.dir->key, file.index), w);
    return;
  }
  if (!SelectionRules::Examined(st)) return;
  // A record is kept only of what is read after the file was readied for it.
  const bool recordable = record && SettledBefore(st, seen) && ReadyForRecord(f->fd());
  // With -archives every file opened has its head read, to tell an archive
  // by its content.
  const bool archives = rules.select.archives();
  size_t head = 0;
  SignatureVerdict tested = SignatureVerdict::kSelected;
  if (verdict != SuffixVerdict::kWhite || archives) {
    if (!rules.select.Test(f->fd(), path, st.st_size, w->head.get(), &head, &tested, &err)) {
      w->scheduler->Fail(KeyOf(file.dir->key, file.index), std::move(err));
      return;
    }
  }
  ArchiveKind archive = ArchiveKind::kNone;
  bool whole = true;  // what was read is as much as the status gives
  if (archives &&
      !SniffHead(f->fd(), path, st.st_size, w->head.get(), head, &archive, &whole, &err)) {
    w->scheduler->Fail(KeyOf(file.dir->key, file.index), std::move(err));
    return;
  }
  const bool selected = verdict == SuffixVerdict::kWhite ||
                        (verdict == SuffixVerdict::kTest && tested == SignatureVerdict::kSelected);
  if (!selected && archive == ArchiveKind::kNone) {
    // Recorded as not selected only when what was read is all its status
    // gives.
    const bool all_read =
        static_cast<int64_t>(head) == std::min<int64_t>(st.st_size, rules.select.head_size());
    if (recordable && all_read && whole) {
      MakeRecord(rules, file.dir->path, file.name(), st, nullptr, nullptr, &w->record);
      w->found.Add(KeyOf(file.dir->key, file.index), EntryChunk::Kind::kRecord, {}, {}, w->record);
    }
    return;
  }
  // An archive is not recorded: what it holds is not in the cache, so it
  // is looked inside at every scan.
  WaitingFile waiting{st.st_size, KeyOf(file.dir->key, file.index), std::move(path), st, f,
                      recordable && archive == ArchiveKind::kNone, seen, archive, selected,
                      file.dir->names_are_paths};
  // A large file waits for its turn, largest first (scheduler.h), unless
  // too many wait already.
  if (!hash_now && st.st_size >= kLargeFile && w->scheduler->Defer(&waiting)) return;
  examine(&waiting, std::string_view(w->head.get(), head), w);
}

void Processor::hashWaiting(WaitingFile* file, WorkerState* w) const {
  // Its signature may have been read when it was examined.
  ::lseek(file->file->fd(), 0, SEEK_SET);  // a failure shows as a wrong read
  examine(file, {}, w);
}

// The entry of a file to hash, or the members of an archive, or both, of
// which `head` was read already.
void Processor::examine(WaitingFile* file, std::string_view head, WorkerState* w) const {
  const bool tree = file->root && file->archive != ArchiveKind::kNone;
  if (file->selected && !tree && !fingerprint(file, head, w)) return;
  if (file->archive == ArchiveKind::kNone) return;
  const uint64_t found = enterArchive(file, w);
  // A compressed file that holds no archive is none: as the scan path, it
  // has its own entry after all.
  if (tree && file->selected && found == 0 && file->archive == ArchiveKind::kCompressed) {
    ::lseek(file->file->fd(), 0, SEEK_SET);
    fingerprint(file, {}, w);
  }
}

ArchiveLimits Processor::archiveLimits() const {
  ArchiveLimits limits;
  limits.depth = static_cast<uint32_t>(std::min<int64_t>(Options.ArchiveDepth, UINT32_MAX));
  limits.ratio = static_cast<uint64_t>(Options.ArchiveRatio);
  limits.bytes = static_cast<uint64_t>(Options.ArchiveBytes);
  return limits;
}

// Looks inside the archive `file`; returns how many members and skips
// came.
uint64_t Processor::enterArchive(WaitingFile* file, WorkerState* w) const {
  const ArchiveLimits limits = archiveLimits();
  MemberEntries members(Options.Brief, Options.Path, file->path, file->key, w);
  // Read from its start, whatever was read of it before.
  ::lseek(file->file->fd(), 0, SEEK_SET);
  const bool noted = Counters && file->st.st_size >= HashingNow::kNoted;
  const uint64_t token = noted ? Counters->hashing.Begin(file->path, file->st.st_size) : 0;
  std::string err;
  const bool went_on = ScanArchive(file->file->fd(), file->st.st_size, file->archive,
                                   w->scheduler->rules().select, limits, &w->hasher, &members,
                                   &err);
  if (noted) Counters->hashing.End(token);
  // Told to stop, the scan has failed already.
  if (!went_on && !w->hasher.Stopped()) w->scheduler->Fail(file->key, std::move(err));
  return members.count();
}

// The files of the OCI image layout open at `dir_fd`, the scan path, as
// its image presents them.
void Processor::enterImageLayout(int dir_fd, const std::string& path, const std::string& key,
                                 WorkerState* w) const {
  MemberEntries members(Options.Brief, Options.Path, path, key, w);
  std::string err;
  if (!ScanImageDir(dir_fd, w->scheduler->rules().select, archiveLimits(), &w->hasher, &members,
                    &err) &&
      !w->hasher.Stopped()) {
    w->scheduler->Fail(key, std::move(err));
  }
}

bool Processor::fingerprint(WaitingFile* file, std::string_view head, WorkerState* w) const {
  base::BlobId digest;
  std::string err;
  // A big file is named on the status line while it is hashed.
  const bool noted = Counters && file->st.st_size >= HashingNow::kNoted;
  const uint64_t token = noted ? Counters->hashing.Begin(file->path, file->st.st_size) : 0;
  const HashResult hashed = GitHash(file->file->fd(), file->path,
                                    std::min(Config->BufferSize, w->max_chunk), head, &file->st,
                                    &w->hasher, &digest, &err);
  if (noted) Counters->hashing.End(token);
  if (hashed == HashResult::kChanging) {
    // Still changing after a few reads: no id stands for it, and whoever
    // keeps writing it must not stop the scan of the rest. Passed over, and
    // said so after the scan, as a file that cannot be read.
    w->found.Add(file->key, EntryChunk::Kind::kSkipped, {}, std::move(err));
    return false;
  }
  if (hashed == HashResult::kFailed) {
    // Told to stop: the scan has failed already.
    if (!w->hasher.Stopped()) w->scheduler->Fail(file->key, std::move(err));
    return false;
  }
  // Recorded when the id stands for as many bytes as its status gives and
  // its times are settled (SettledBefore).
  w->record.clear();
  if (file->record && w->hasher.begun() == file->st.st_size &&
      SettledBefore(file->st, file->seen)) {
    MakeRecord(w->scheduler->rules(), base::Dir(file->path), base::Base(file->path), file->st,
               &digest, w->hasher.digests(), &w->record);
  }
  AddSelected(Options.Brief, Options.Path, file->key, file->path, file->st.st_mtim.tv_sec, digest,
              w->hasher.digests(), w);
  return true;
}

// The entry of a file the walk found unchanged since the cache recorded it,
// made from its record without opening it; false, for the file to be
// examined, when the record cannot be read.
bool Processor::takeRecord(const ListedFile& file, const DirRecords& cached, WorkerState* w) const {
  CacheRecord r;
  std::string_view bytes;
  if (!cached.Record(file.index, &r, &bytes)) return false;
  // One made without -digests has none to give.
  if (Options.Digests && r.selected && !r.has_digests) return false;
  CarryRecord(w->scheduler->rules(), file.dir->path, bytes, &w->record);
  const std::string key = KeyOf(file.dir->key, file.index);
  if (!r.selected) {
    if (!w->record.empty()) w->found.Add(key, EntryChunk::Kind::kRecord, {}, {}, w->record);
    return true;
  }
  AddSelected(Options.Brief, Options.Path, key, file.path(), r.status.mtime_sec, r.id,
              Options.Digests ? &r.digests : nullptr, w);
  return true;
}

bool Processor::saveFile(ReportDocument* doc, ScanError* err) const {
  base::AtomicFile file;
  std::string create_error;
  // Written while the scan goes on. A report that cannot be made does not
  // stop it: should the scan fail, its failure is the one to tell.
  const bool created = file.Create(ReportPath(Options.OutPath, Config->OutFileName), &create_error);
  Nowhere nowhere;
  base::ByteSink* sink = created ? static_cast<base::ByteSink*>(&file) : &nowhere;
  if (!WriteReport(doc, Options.OutPath, sink, err)) {
    return false;
  }
  if (!created) {
    *err = {std::move(create_error), false};
    return false;
  }
  if (!file.Commit(&err->text)) {
    err->walk = false;
    return false;
  }
  return true;
}

}  // namespace tessary::business_cus
