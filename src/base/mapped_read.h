// Reading a file through a read-only mapping, without the copy out of the
// page cache that read(2) makes, and surviving the file being cut short
// meanwhile.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace tessary::base {

enum class MappedRead {
  kDone,        // `consume` saw the whole range
  kShort,       // the file ended before the range did: it was truncated
  kUnmappable,  // it could not be mapped (no memory, or a file system
                // that does not map); read(2) it instead
};

/// Whether the page cache holds the byte of `fd` at `offset` now, found
/// without waiting for storage (only kick-starting the read-ahead there);
/// false when the file system cannot tell.
bool PageCached(int fd, off_t offset);

/// The first `size` bytes of a file, mapped read-only at once and read a
/// range at a time. Mapping and unmapping take the lock of the process's
/// address space that every page fault of every thread waits for; a range
/// is let go by dropping its pages from the process instead, which does
/// not, and keeps the resident memory to the range being read.
class FileMapping {
 public:
  FileMapping(int fd, size_t size) : fd_(fd), size_(size) {}
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  /// Faults in `len` bytes from `offset` (a multiple of the page size) at
  /// once, calls `consume(ctx, data, len)` on them, and lets them go. The
  /// file is mapped on the first call.
  ///
  /// Touching a page of a mapping past the file's end raises SIGBUS; a
  /// handler for it, installed on first use, brings the thread back here
  /// and the result is kShort. So `consume` must not own anything that
  /// needs cleaning up (it may be left halfway) nor take locks, and a
  /// SIGBUS from anywhere else still ends the process as before.
  MappedRead Read(off_t offset, size_t len,
                  void (*consume)(void* ctx, const void* data, size_t len), void* ctx);

 private:
  const int fd_;
  const size_t size_;
  char* base_ = nullptr;
  bool failed_ = false;  // the file could not be mapped
};

}  // namespace tessary::base
