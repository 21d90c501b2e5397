#include "business_cus/archive_head.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unistd.h>

#include "base/os_error.h"

namespace tessary::business_cus {

bool SniffHead(int fd, const std::string& path, int64_t size, char* buf, size_t have,
               ArchiveKind* kind, bool* whole, std::string* err) {
  *kind = SniffArchive(std::string_view(buf, have));
  const auto want = static_cast<size_t>(std::clamp<int64_t>(size, 0, kArchiveHead));
  if (*kind != ArchiveKind::kNone || have >= want) {
    *whole = *kind != ArchiveKind::kNone || have == want;
    return true;
  }
  // Only ISO 9660 needs more than the signature test read: the rest of its
  // first 32 KiB, which a file hashed afterwards is read again for.
  while (have < want) {
    const ssize_t n = ::pread(fd, buf + have, want - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = base::OsError("read", path, errno);
      return false;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  *kind = SniffArchive(std::string_view(buf, have));
  *whole = have == want;
  return true;
}

}  // namespace tessary::business_cus
