#include "business_cus/processor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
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

// A selected file as it waits for the report: its place in the list, its
// fingerprint and its modification time. Paths and texts are made only when
// the report is built.
struct Found {
  uint64_t index = 0;
  Digest digest{};
  int64_t mtime = 0;
};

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

// What one worker keeps from file to file.
struct WorkerState {
  Hasher hasher;
  std::unique_ptr<char[]> head{new char[kSignatureReadSize]};
};

struct Scan {
  const Processor& p;
  const PathList& list;
  const SuffixRules rules;
  // Paths found by the walk are opened without following a link, so an entry
  // swapped for one after listing is not followed out of the tree; a scan
  // path naming a single file may be a link.
  const int open_flags;
  std::atomic<uint64_t> next{0};
  std::atomic<int64_t> active{0};
  BoundedQueue<Found> results;

  Scan(const Processor& proc, const PathList& paths, bool walked)
      : p(proc),
        list(paths),
        rules(proc.Config->SuffixRights),
        open_flags(O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (walked ? O_NOFOLLOW : 0)),
        results(static_cast<size_t>(std::max<int64_t>(1, proc.Config->FileChanSize))) {}

  // Selects and fingerprints one file; false when it yields no entry.
  bool getBinaryInfo(uint64_t index, WorkerState* ws, Found* found) {
    const std::string path(list[index]);
    const SuffixVerdict verdict = rules.Classify(path);
    if (verdict == SuffixVerdict::kBlack) return false;
    File f(::open(path.c_str(), open_flags));
    if (!f.valid()) {
      // Running out of descriptors says nothing about the file; skipping it
      // would leave a binary out of the report without a word.
      if (errno == EMFILE || errno == ENFILE) base::Abort(base::OsError("open", path, errno));
      return false;
    }
    struct stat st;
    if (::fstat(f.fd(), &st) != 0) base::Abort(base::OsError("stat", path, errno));
    // Pipes, sockets and devices have no fixed content to fingerprint, and
    // reading them can block or never end.
    if (!S_ISREG(st.st_mode)) return false;
    std::string err;
    if (verdict != SuffixVerdict::kWhite) {
      size_t got = 0;
      bool pass = false;
      if (!checkBinaryFile(f.fd(), path, p.Config->BinaryFlags, ws->head.get(), &got, &pass,
                           &err)) {
        base::Abort(err);
      }
      if (!pass) return false;
    }
    if (!ws->hasher.GitHash(f.fd(), path, p.Config->BufferSize, &found->digest, &err)) {
      base::Abort(err);
    }
    found->index = index;
    found->mtime = st.st_mtim.tv_sec;
    return true;
  }

  void Work() {
    WorkerState ws;
    for (;;) {
      uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= list.size()) break;
      Found found;
      if (getBinaryInfo(i, &ws, &found)) results.Push(found);
    }
    if (active.fetch_sub(1) == 1) results.Close();
  }
};

}  // namespace

int64_t WorkerCount(int64_t jobs, unsigned cpus, uint64_t max_files) {
  // Twice the processors keeps them busy while some workers wait on storage.
  const int64_t by_cpu = std::clamp<int64_t>(2 * static_cast<int64_t>(cpus), 4, 256);
  // Each worker holds one descriptor; leave room for the standard streams
  // and the rest of the process.
  constexpr uint64_t kReserved = 16;
  const int64_t by_files =
      max_files > kReserved + 1 ? static_cast<int64_t>(std::min<uint64_t>(max_files - kReserved, INT64_MAX)) : 1;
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
  Scan scan(*this, list, walked);

  std::vector<Found> found;
  const int64_t workers = std::min<int64_t>(
      WorkerCount(Jobs, std::thread::hardware_concurrency(), OpenFileLimit()),
      static_cast<int64_t>(std::max<size_t>(list.size(), 1)));
  scan.active = workers;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(workers));
  try {
    for (int64_t i = 0; i < workers; ++i) threads.emplace_back([&scan] { scan.Work(); });
  } catch (const std::system_error& e) {
    base::Abort(std::string("cannot start a worker thread: ") + e.what());
  }
  Found f;
  while (scan.results.Pop(&f)) found.push_back(f);
  for (std::thread& t : threads) t.join();

  // Workers finish in any order; the list order makes the report the same
  // on every run, and brief mode keeps the first of equal fingerprints.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.index < b.index; });
  ReportDocument doc;
  doc.brief = Brief;
  doc.tool_version = Config->ToolVersion;
  if (found.empty()) return doc;
  std::vector<Entry>& entries = doc.build.emplace();
  entries.reserve(found.size());
  if (Brief) {
    std::unordered_set<Digest, DigestHash> seen;
    for (const Found& x : found) {
      if (seen.insert(x.digest).second) entries.push_back({HexDigest(x.digest), {}, {}});
    }
    return doc;
  }
  for (const Found& x : found) {
    std::string rel;
    if (!Rel(Path, list[x.index], &rel)) rel.clear();
    entries.push_back({HexDigest(x.digest), std::move(rel), FormatTime(x.mtime)});
  }
  return doc;
}

bool Processor::saveFile(const ReportDocument& doc, std::string* err) const {
  return WriteReportFile(ReportPath(OutPath, Config->OutFileName), EncodeReport(doc), err);
}

void Processor::Process() const {
  PathList list;
  bool walked = false;
  std::string err;
  if (!getFiles(Path, &list, &walked, &err)) base::Abort(err);
  ReportDocument doc = getBinaryData(list, walked);
  if (!saveFile(doc, &err)) base::Abort(err);
}

}  // namespace tessary::business_cus
