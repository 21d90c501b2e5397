#include "listing.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <utility>

#include "base/os_error.h"
#include "base/path.h"
#include "business_cus/order_key.h"

namespace tessary::testing {

using namespace business_cus;

std::vector<std::string> ListedPaths(const Processor& p, const std::string& path,
                                     int64_t workers) {
  Scheduler scheduler(p.getFiles(path), workers, 0, p.Counters);
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> listed;  // key, path
  auto note = [&](const ListedFile& f) {
    std::lock_guard<std::mutex> lock(mu);
    listed.emplace_back(KeyOf(f.dir->key, f.index), f.path());
  };
  std::vector<std::thread> threads;
  for (int64_t i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      Job job;
      while (scheduler.Next(&job)) {
        if (job.kind == Job::Kind::kBatch) {
          for (uint32_t k = job.batch.begin; k < job.batch.end; ++k) {
            if (job.batch.Holds(k)) note({job.batch.dir.get(), k});
          }
        } else if (job.kind == Job::Kind::kLarge) {
          note({job.large.dir.get(), job.large.index});
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> paths;
  for (auto& [key, file] : listed) paths.push_back(std::move(file));
  return paths;
}

bool ReferenceWalk(const std::string& root, const IgnoreSet& ignore,
                   std::vector<std::string>* out, std::string* err) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    *err = base::OsError("lstat", root, errno);
    return false;
  }
  if (S_ISLNK(st.st_mode) || ignore.count(std::string(base::Base(root)))) return true;
  if (!S_ISDIR(st.st_mode)) {
    out->push_back(root);
    return true;
  }
  // An explicit stack of the directories being visited.
  struct Level {
    std::string path;  // cleaned
    DirEntries entries;
    size_t next = 0;
    size_t end = 0;
  };
  std::vector<Level> stack(1);
  stack.back().path = base::Clean(root);
  if (!ReadDirectory(root, false, &stack.back().entries, err)) return false;
  stack.back().end = VisitedCount(stack.back().entries, ignore);
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    const size_t i = top.next++;
    const EntryType type = top.entries.type(i);
    if (type == EntryType::kLink) continue;
    std::string child = ChildPath(top.path, top.entries.name(i));
    if (type != EntryType::kDir) {
      out->push_back(std::move(child));
      continue;
    }
    if (ignore.count(std::string(top.entries.name(i)))) continue;
    Level next;
    if (!ReadDirectory(child, true, &next.entries, err)) return false;
    next.end = VisitedCount(next.entries, ignore);
    next.path = std::move(child);
    stack.push_back(std::move(next));
  }
  return true;
}

}  // namespace tessary::testing
