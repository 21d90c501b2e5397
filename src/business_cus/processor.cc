#include "business_cus/processor.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/log.h"
#include "business_cus/budget.h"
#include "business_cus/fs.h"
#include "business_cus/workers.h"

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

bool Processor::getBinaryData(FileList list, ReportDocument* doc, ScanError* err) const {
  const uint64_t max_files = OpenFileLimit();
  const int64_t base = WorkerCount(Jobs, CpuCount(), max_files);
  const int64_t limit = WorkerLimit(Jobs, max_files);
  Scheduler scheduler(std::move(list), base, WaitingFileBudget(limit, max_files), Counters);
  base::BoundedQueue<Found> results(static_cast<size_t>(std::max<int64_t>(1, Config->FileChanSize)));
  // The last worker to finish closes the results, which ends the main
  // thread's collecting.
  Workers workers(
      base, limit,
      [&](bool extra) {
        // The workers added for slow storage read less at a time, so that
        // many of them stay within the memory of a few.
        runWorker(&scheduler, &results, extra ? kExtraReadChunk : kReadChunk);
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
                          int64_t max_chunk) const {
  Worker w(scheduler, results, max_chunk);
  if (Counters) w.hasher.CountInto(&Counters->bytes);
  w.hasher.StopOn(&scheduler->stopping());
  Job job;
  while (scheduler->Next(&job)) {
    uint64_t examined = 0;
    switch (job.kind) {
      case Job::Kind::kBatch:
        for (uint32_t i = job.batch.begin; i < job.batch.end; ++i) {
          if (!job.batch.Holds(i)) continue;
          getBinaryInfo({job.batch.dir.get(), i}, &w);
          ++examined;
          // Found slow meanwhile: the rest goes to workers waiting for work.
          if (job.batch.end - i > kSlowBatchSize && StallMeter::Slow()) {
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

bool Processor::saveFile(const ReportDocument& doc, std::string* err) const {
  base::AtomicFile file;
  return file.Create(ReportPath(OutPath, Config->OutFileName), err) &&
         WriteReport(doc, &file, err) && file.Commit(err);
}

}  // namespace tessary::business_cus
