#include "base/read_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>

#include "base/file.h"

namespace tessary::base {
namespace {

constexpr size_t kPiece = 64 << 10;

}  // namespace

ReadEnd ReadAll(int fd, size_t limit, std::string* out) {
  const size_t start = out->size();
  for (;;) {
    const size_t done = out->size() - start;
    // Into the room the caller made, if any, so that a buffer sized for the
    // file is not grown at its end; one byte past the bound tells a file
    // that holds more.
    const size_t spare = out->capacity() - out->size();
    const size_t want = std::min(spare > 0 ? spare : kPiece, limit - done + 1);
    out->resize(start + done + want);
    const ssize_t got = ReadSome(fd, out->data() + start + done, want);
    if (got < 0) {
      const int e = errno;
      out->resize(start + done);
      errno = e;
      return ReadEnd::kFailed;
    }
    out->resize(start + done + static_cast<size_t>(got));
    if (got == 0) return ReadEnd::kWhole;
    if (out->size() - start > limit) {
      out->resize(start + limit);
      return ReadEnd::kTooBig;
    }
  }
}

ReadEnd ReadFile(const std::string& path, size_t limit, std::string* out) {
  const File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return ReadEnd::kFailed;
  return ReadAll(f.fd(), limit, out);
}

}  // namespace tessary::base
