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

/// Maps `len` bytes of `fd` from `offset` (a multiple of the page size),
/// faults them in at once, and calls `consume(ctx, data, len)` on them.
///
/// Touching a page of a mapping past the file's end raises SIGBUS; a
/// handler for it, installed on first use, brings the thread back here
/// and the result is kShort. So `consume` must not own anything that needs
/// cleaning up (it may be left halfway) nor take locks, and a SIGBUS from
/// anywhere else still ends the process as before.
/// Whether the page cache holds the byte of `fd` at `offset` now, found
/// without waiting for storage (only kick-starting the read-ahead there);
/// false when the file system cannot tell.
bool PageCached(int fd, off_t offset);

MappedRead ReadMapped(int fd, off_t offset, size_t len,
                      void (*consume)(void* ctx, const void* data, size_t len), void* ctx);

}  // namespace tessary::base
