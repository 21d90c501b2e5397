// The files of a scan as getFiles returns them: the start of a stream.
// What is known at once is here, a path given by name or the root of a
// walk; the rest is listed by the walk's steps (walk.h) when getBinaryData's
// workers run them, between files (scheduler.h), so that listing and
// fingerprinting overlap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "business_cus/select.h"
#include "business_cus/walk.h"

namespace tessary::business_cus {

class FileList {
 public:
  /// An empty list, walked and selected by `rules`.
  explicit FileList(SelectionRules rules);

  /// Adds `path`, given by name; with `nofollow` it is not opened when it is
  /// a symbolic link. A file the scan writes itself (LeaveOut) is not added.
  void AddPath(std::string_view path, bool nofollow);

  /// Has the walk leave out `own`, the files the scan writes itself; with
  /// `cache` (not null), the status of the cache file, which is not listed
  /// by any name. Called before anything is added.
  void LeaveOut(std::vector<OwnFile> own, const struct stat* cache);

  /// Adds the directory of `root` for the walk to read.
  void AddDirectory(DirTask root);

  /// Has the walk take the files that it finds unchanged from the earlier
  /// scan's records in `earlier` (null: none), and with `record` make
  /// records for a new cache; `root` is the cleaned scan path that the
  /// records' directories are below.
  void UseCache(const ScanCache* earlier, bool record, std::string root);

  const WalkRules& rules() const { return rules_; }
  /// Directories for the walk to read, the first on top.
  std::vector<DirTask>& directories() { return directories_; }
  /// Files listed already, in list order.
  std::vector<Batch>& batches() { return batches_; }
  /// How many files the batches hold.
  uint64_t files() const { return files_; }

 private:
  WalkRules rules_;
  bool cache_known_ = false;  // the cache file's device and inode:
  dev_t cache_dev_ = 0;
  ino_t cache_ino_ = 0;
  std::vector<DirTask> directories_;
  std::vector<Batch> batches_;
  uint64_t files_ = 0;
};

}  // namespace tessary::business_cus
