// The files a scan writes itself, left out of what it lists: the report's
// temporaries beside it, and the cache and its temporaries, known by the
// device and inode of the directory they are in.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "business_cus/dir_entries.h"

namespace tessary::business_cus {

/// A file the scan itself writes, left out of it: in the directory of
/// device `dev` and inode `ino`, the temporaries AtomicFile makes for
/// `name`, and with `itself`, `name` too.
struct OwnFile {
  dev_t dev;
  ino_t ino;
  std::string name;
  bool itself;

  /// Whether `entry` of the directory whose status is `dir` is one.
  bool Is(const struct stat& dir, std::string_view entry) const;
};

/// Takes out of `entries`, read from the open directory `dir_fd`, the files
/// of `own` there, if any: one status query for the directory.
void LeaveOutOwn(int dir_fd, const std::vector<OwnFile>& own, DirEntries* entries);

}  // namespace tessary::business_cus
