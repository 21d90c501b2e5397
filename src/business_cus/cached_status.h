// The one rule of whether a file is unchanged: the same device and inode,
// size, and modification and change times to the nanosecond. A change that
// restores the size and the modification time still moves the change time,
// which no one can set. A cache record holds this status; the hasher asks it
// of a file before and after its reads.
#pragma once

#include <cstdint>
#include <sys/stat.h>

namespace tessary::business_cus {

/// The part of a file's status by which it is known unchanged.
struct CachedStatus {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t ctime_sec = 0;
  uint32_t mtime_nsec = 0;
  uint32_t ctime_nsec = 0;

  static CachedStatus Of(const struct stat& st);
  bool operator==(const CachedStatus&) const = default;
};

/// Whether `a` and `b`, statuses taken of a file, are of the same state of
/// it.
inline bool Unchanged(const struct stat& a, const struct stat& b) {
  return CachedStatus::Of(a) == CachedStatus::Of(b);
}

}  // namespace tessary::business_cus
