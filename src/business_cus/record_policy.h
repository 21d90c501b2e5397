// When a file examined by a scan may be recorded in the new cache, so that
// the next scan may take it unread.
//
// A record is trusted only when it could not have been taken from a file
// that changed within the granularity of its time stamps: a file whose
// modification or change time is not kRacyMargin older than the moment its
// examination began is not recorded, and is examined again next time (git's
// "racily clean" entries).
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/stat.h>

namespace tessary::business_cus {

/// A record is kept only for a file whose modification and change times are
/// at least this many seconds older than the moment its examination began:
/// what file systems with the coarsest times (two seconds on FAT) keep, and
/// a little more for the clock's own steps.
inline constexpr int64_t kRacyMargin = 3;

/// Whether a file whose status is `st`, examined from `seen` on (the time of
/// day before its status was taken), may be recorded: both its times are
/// kRacyMargin older than `seen`.
bool SettledBefore(const struct stat& st, const struct timespec& seen);

/// Readies the open file `fd`, whose status was taken and found settled, to
/// be recorded once it is read; false when it may not be recorded. A store
/// through a shared writable mapping changes a file without a write(2): the
/// kernel moves its times only at the first store after its pages were
/// written back, when the page is found write-protected. So its dirty pages
/// are written back first, here, and every later store moves the times that
/// the record holds. That holds only on file systems that move the times at
/// that fault (ext2/3/4, XFS, btrfs); on others (tmpfs, whose pages are
/// never written back, FUSE and network file systems, whose times the
/// server moves when it is sent the pages, overlays of any of these) no
/// record is kept, and the file is examined at every scan.
bool ReadyForRecord(int fd);

}  // namespace tessary::business_cus
