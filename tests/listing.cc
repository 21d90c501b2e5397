#include "listing.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <utility>

#include "base/os_error.h"
#include "base/path.h"
#include "business_cus/order_key.h"
#include "report_tool/report_reader.h"
#include "test_util.h"

namespace tessary::testing {

using namespace business_cus;

std::vector<std::string> ListedPaths(const Processor& p, const std::string& path,
                                     int64_t workers, ScanError* err) {
  ScanError failure;
  if (!err) err = &failure;
  FileList list(SelectionRules::Of(*p.Config, p.Options.Exclude));
  if (!p.getFiles(path, &list, err)) {
    EXPECT_NE(err, &failure) << err->text;
    return {};
  }
  Scheduler scheduler(std::move(list), workers, 0, 1 << 20, p.Counters);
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
      StallMeter meter;
      EntryChunk found;
      while (scheduler.Next(&job, &found, &meter)) {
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
  if (scheduler.Failed(err)) {
    EXPECT_NE(err, &failure) << err->text;
  }
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> paths;
  for (auto& [key, file] : listed) paths.push_back(std::move(file));
  return paths;
}

// The entries of `dir` but "." and "..", by opendir, sorted in byte order.
bool SortedNames(const std::string& dir, std::vector<std::string>* names, std::string* err) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    *err = base::OsError("open", dir, errno);
    return false;
  }
  while (const struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

bool ReferenceWalk(const std::string& root, const std::set<std::string>& ignore,
                   std::vector<std::string>* out, std::string* err) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    *err = base::OsError("lstat", root, errno);
    return false;
  }
  if (ignore.count(std::string(base::Base(root)))) return true;
  // The root alone is followed when it is a link.
  if (S_ISLNK(st.st_mode) && ::stat(root.c_str(), &st) != 0) {
    *err = base::OsError("open", root, errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    out->push_back(root);
    return true;
  }
  // An explicit stack of the directories being visited.
  struct Level {
    std::string path;  // cleaned
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Level> stack(1);
  stack.back().path = base::Clean(root);
  if (!SortedNames(root, &stack.back().names, err)) return false;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = top.names[top.next++];
    if (ignore.count(name)) continue;
    std::string child = top.path == "."   ? name
                        : top.path == "/" ? "/" + name
                                          : top.path + "/" + name;
    if (::lstat(child.c_str(), &st) != 0) {
      *err = base::OsError("lstat", child, errno);
      return false;
    }
    if (S_ISLNK(st.st_mode)) continue;
    if (!S_ISDIR(st.st_mode)) {
      out->push_back(std::move(child));
      continue;
    }
    Level next;
    if (!SortedNames(child, &next.names, err)) return false;
    next.path = std::move(child);
    stack.push_back(std::move(next));
  }
  return true;
}

std::string WrittenReport(ReportDocument* doc, ScanError* err, const std::string& spill_dir) {
  ScanError failure;
  StringSink out;
  if (!WriteReport(doc, spill_dir, &out, err ? err : &failure)) {
    EXPECT_NE(err, nullptr) << failure.text;
  }
  return out.text;
}

std::vector<ReportEntry> ReportEntries(const std::string& text) {
  report_tool::Report r;
  std::string err;
  EXPECT_TRUE(report_tool::ParseReport(text, &r, &err)) << err;
  std::vector<ReportEntry> entries;
  // The times, which the reader has no use for, from the text: they hold
  // nothing that JSON escapes.
  const std::string marker = "\"created_time\": \"";
  size_t at = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    ReportEntry e{"", "", Hex(r.ids[i])};
    if (r.kind == report_tool::Report::Kind::kDetailed) {
      e.file_path = r.Path(i);
      // The search goes on from the last time found, so the entries take the times in the order of
      // the text. A path cannot match the marker, whose quotes would be escaped inside a JSON
      // string.
      at = text.find(marker, at);
      EXPECT_NE(at, std::string::npos);
      if (at == std::string::npos) break;
      at += marker.size();
      e.created_time = text.substr(at, text.find('"', at) - at);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace tessary::testing
