// With -archives, whether a file is an archive to look inside: its head,
// read as far as SniffArchive needs to tell every kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "business_cus/archive_scan.h"

namespace tessary::business_cus {

/// The bytes of a file's head that tell every kind of archive: ISO 9660
/// says "CD001" at 32769.
inline constexpr size_t kArchiveHead = 32774;

/// What the head of the open file `fd` named `path`, of `size` bytes by its
/// status, says it is. `buf`, of kArchiveHead bytes at least, holds the
/// first `have` bytes of the file; what SniffArchive needs beyond them is
/// read into it without moving the file position, and only when those do
/// not tell already. `*whole` says whether the head then holds as much of
/// the file as its status gives, up to kArchiveHead bytes, so that a file
/// found no archive is none. False with "read PATH: ...".
bool SniffHead(int fd, const std::string& path, int64_t size, char* buf, size_t have,
               ArchiveKind* kind, bool* whole, std::string* err);

}  // namespace tessary::business_cus
