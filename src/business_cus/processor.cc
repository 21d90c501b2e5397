#include "business_cus/processor.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/fatal.h"
#include "business_cus/budget.h"
#include "business_cus/fs.h"

namespace tessary::business_cus {

void Processor::Process() const {
  FileList list = getFiles(Path);
  const ReportDocument doc = getBinaryData(std::move(list));
  saveFile(doc);
}

FileList Processor::getFiles(const std::string& path) const {
  std::string type;
  std::string err;
  if (!GetPathType(path, &type, &err)) base::Abort(err);
  if (type == "dir") return getDirFiles(path);
  FileList list(*Config);
  list.AddPath(path, /*nofollow=*/false);
  return list;
}

ReportDocument Processor::getBinaryData(FileList list) const {
  const uint64_t max_files = OpenFileLimit();
  const int64_t workers = WorkerCount(Jobs, CpuCount(), max_files);
  Scheduler scheduler(std::move(list), workers, WaitingFileBudget(workers, max_files), Counters);
  base::BoundedQueue<Found> results(static_cast<size_t>(std::max<int64_t>(1, Config->FileChanSize)));
  // The last worker to finish closes the results, which ends the main
  // thread's collecting.
  std::atomic<int64_t> active{workers};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(workers));
  try {
    for (int64_t i = 0; i < workers; ++i) {
      threads.emplace_back([&] {
        runWorker(&scheduler, &results);
        if (active.fetch_sub(1) == 1) results.Close();
      });
    }
  } catch (const std::system_error& e) {
    base::Abort(std::string("cannot start a worker thread: ") + e.what());
  }
  ReportDocument doc{Brief, Config->ToolVersion, Path, {}};
  for (Found f; results.Pop(&f);) doc.build.Add(f.key, f.digest, f.mtime, f.path);
  for (std::thread& t : threads) t.join();
  doc.build.SortByKey();
  if (Brief) doc.build.KeepFirstOfEachDigest();
  return doc;
}

// One worker: takes jobs until there are none, running getBinaryInfo on
// each listed file.
void Processor::runWorker(Scheduler* scheduler, base::BoundedQueue<Found>* results) const {
  Worker w(scheduler, results);
  Job job;
  while (scheduler->Next(&job)) {
    uint64_t examined = 0;
    switch (job.kind) {
      case Job::Kind::kBatch:
        for (uint32_t i = job.batch.begin; i < job.batch.end; ++i) {
          if (!job.batch.Holds(i)) continue;
          getBinaryInfo({job.batch.dir.get(), i}, &w);
          ++examined;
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

void Processor::saveFile(const ReportDocument& doc) const {
  std::string err;
  base::AtomicFile file;
  if (!file.Create(ReportPath(OutPath, Config->OutFileName), &err) ||
      !WriteReport(doc, &file, &err) || !file.Commit(&err)) {
    base::Abort(err);
  }
}

}  // namespace tessary::business_cus
