#include "business_cus/record_policy.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

namespace tessary::business_cus {

bool SettledBefore(const struct stat& st, const struct timespec& seen) {
  // Written so that no time stamp, however far off, overflows.
  const int64_t bound = static_cast<int64_t>(seen.tv_sec) - kRacyMargin;
  const auto older = [&](const struct timespec& t) {
    return t.tv_sec < bound || (t.tv_sec == bound && t.tv_nsec <= seen.tv_nsec);
  };
  return older(st.st_mtim) && older(st.st_ctim);
}

bool ReadyForRecord(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
      break;
    default:
      return false;
  }
  return ::sync_file_range(fd, 0, 0,
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                               SYNC_FILE_RANGE_WAIT_AFTER) == 0;
}

}  // namespace tessary::business_cus
