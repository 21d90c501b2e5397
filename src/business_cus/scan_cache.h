// The scan cache (-cache FILE): what a scan learnt of each file it examined,
// kept for the next scan of the same tree, as git's index keeps each file's
// status beside its blob id. A file whose status is the one recorded
// (device, inode, size, modification and change times to the nanosecond, a
// regular file) is taken as it was: a file that was not selected is not
// opened at all, a selected one gets its recorded id without being read.
//
// The file is written in one pass as the report is, in list order: a
// header saying what it is bound to (CacheBinding), the records of each
// directory in segments, an index of the segments by the hash of their
// directory's path, so that the walk reads a directory's records when it
// reads the directory and holds no more of the file than that, and a
// checksum. Its bytes are laid out in cache_format.h.
//
// Anything wrong with the file (another format, program, set of rules or
// scan path, a checksum that does not match) has it ignored with one log
// line, and the scan examines every file; whoever may write it other than
// the user who runs the scan, and so could hide a changed binary, has it
// refused (cache_file_safe.h). A file that is not a tessary cache at all is
// never replaced: the scan does not start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "base/blob_id.h"
#include "base/file.h"
#include "business_cus/cache_binding.h"
#include "business_cus/cache_format.h"
#include "config/config.h"

namespace tessary::business_cus {

/// The path of the directory `dir` (cleaned, as the walk names it) below the
/// scan path `root` (cleaned too): empty for the root itself.
std::string_view BelowRoot(std::string_view root, std::string_view dir);

/// The records of one directory from the earlier scan, matched with the
/// directory's entries when it was read. The walk marks the entries whose
/// status it found unchanged; the workers take those from their records.
struct DirRecords {
  std::string bytes;          // the directory's records, by name
  std::vector<uint32_t> at;   // per entry: 1 + where its record starts in `bytes`; 0: none
  std::vector<char> trusted;  // per entry: its status is the recorded one

  /// The records in `bytes` matched by name with `names`, a directory's
  /// entries sorted by name (`name(i)` for i below `count`).
  template <typename Names>
  void Match(const Names& names, size_t count);

  /// Whether entry `i` has a record whose status is `st`.
  bool Matches(size_t i, const struct stat& st) const;

  /// The record of entry `i`, with its bytes in `*bytes`; false when it has
  /// none.
  bool Record(size_t i, CacheRecord* r, std::string_view* bytes) const;
};

/// The cache of an earlier scan, open to be read as the walk goes.
class ScanCache {
 public:
  enum class State {
    kMissing,  // no file there yet
    kUsable,   // read and checked
    kIgnored,  // not of this scan or damaged: the scan examines every file
    kRefused,  // others may write it: neither read nor replaced
    kForeign,  // not a tessary cache: neither read nor replaced, no scan
  };

  /// Opens the cache at `path` and checks it whole against `want`. For
  /// kIgnored, kRefused and kForeign, `*why` says why, for a log line.
  State Open(const std::string& path, const CacheBinding& want, std::string* why);

  /// Appends the records of the directory `dir` (its path below the scan
  /// path) to `*out`; false when there are none.
  bool Records(std::string_view dir, std::string* out) const;

 private:
  State Check(const std::string& path, const CacheBinding& want, std::string* why);

  base::File file_;
  std::vector<CacheIndexEntry> index_;
};

template <typename Names>
void DirRecords::Match(const Names& names, size_t count) {
  at.assign(count, 0);
  trusted.assign(count, 0);
  if (bytes.size() >= UINT32_MAX) return;  // where a record starts must fit `at`
  std::string_view rest = bytes;
  size_t i = 0;
  while (!rest.empty() && i < count) {
    const size_t start = bytes.size() - rest.size();
    CacheRecord r;
    if (!ReadRecord(&rest, &r)) break;
    while (i < count && names.name(i) < r.name) ++i;
    if (i < count && names.name(i) == r.name) at[i] = static_cast<uint32_t>(start + 1);
  }
}

}  // namespace tessary::business_cus
