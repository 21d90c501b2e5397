#include "business_cus/scan_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/sha1.h"
#include "business_cus/cache_file_safe.h"
#include "business_cus/select.h"

namespace tessary::business_cus {
namespace {

// Read a piece at a time for the checksum.
constexpr size_t kPiece = 1 << 20;
// A header longer than this is not one this program wrote: a scan path is
// one argument, and an argument is at most 128 KiB.
constexpr size_t kMaxHeader = 1 << 20;

// Reads `n` bytes at `offset` into `out`; false on an error or a short file.
bool ReadAt(int fd, uint64_t offset, size_t n, std::string* out) {
  out->resize(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t got =
        ::pread(fd, out->data() + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

// Expects `dir` to be `root` or to lie below it and does not check this. Root "a/b" and directory
// "a/b/c" give "c", "/" and "/usr" give "usr", and the root itself gives an empty name.
std::string_view BelowRoot(std::string_view root, std::string_view dir) {
  if (dir == root) return {};
  if (root == ".") return dir;
  if (root == "/") return dir.substr(1);
  // One more than the root's length skips the slash; the minimum keeps substr from throwing when
  // `dir` is shorter.
  return dir.substr(std::min(dir.size(), root.size() + 1));
}

// Every field of the status must be equal, and an entry without a readable record never matches.
bool DirRecords::Matches(size_t i, const struct stat& st) const {
  CacheRecord r;
  std::string_view bytes_of;
  return S_ISREG(st.st_mode) && Record(i, &r, &bytes_of) && r.status == CachedStatus::Of(st);
}

bool DirRecords::Record(size_t i, CacheRecord* r, std::string_view* bytes_of) const {
  if (i >= at.size() || at[i] == 0) return false;
  // `at` holds the record's offset plus one, which leaves 0 to mean that there is none: 1 points
  // at byte 0 of `bytes`.
  std::string_view rest = std::string_view(bytes).substr(at[i] - 1);
  const std::string_view start = rest;
  if (!ReadRecord(&rest, r)) return false;
  *bytes_of = start.substr(0, start.size() - rest.size());
  return true;
}

ScanCache::State ScanCache::Open(const std::string& path, const CacheBinding& want,
                                 std::string* why) {
  index_.clear();
  // Not blocked by a pipe put there, nor made the controlling terminal.
  file_ = base::File(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file_.valid()) {
    const int e = errno;
    if (e == ENOENT) return State::kMissing;
    *why = base::OsError("open", path, e);
    return State::kIgnored;
  }
  if (!CacheFileSafe(file_.fd(), why)) {
    file_ = base::File();
    return State::kRefused;
  }
  const State state = Check(path, want, why);
  if (state != State::kUsable) {
    file_ = base::File();
    index_.clear();
  }
  return state;
}

// Reads the whole file once for its checksum, then its header, footer and
// index.
ScanCache::State ScanCache::Check(const std::string& path, const CacheBinding& want,
                                  std::string* why) {
  const int fd = file_.fd();
  const auto ignored = [why](std::string text) {
    *why = std::move(text);
    return State::kIgnored;
  };
  const auto read_error = [&] {
    return ignored(errno ? base::OsError("read", path, errno)
                         : "damaged or cut short: its checksum does not match");
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return ignored(base::OsError("stat", path, errno));
  const auto size = static_cast<uint64_t>(st.st_size);
  std::string buf;
  const size_t head = static_cast<size_t>(std::min<uint64_t>(size, sizeof kCacheMagic));
  if (!ReadAt(fd, 0, head, &buf)) return read_error();
  if (std::memcmp(buf.data(), kCacheMagic, head) != 0) {
    *why = "not a tessary cache";
    return State::kForeign;
  }
  if (size < sizeof kCacheMagic + 4 + kCacheFooterSize + kCacheTrailerSize) {
    return ignored("damaged or cut short: its checksum does not match");
  }
  // The checksum first: nothing of a damaged file is looked at.
  const uint64_t body = size - kCacheTrailerSize;
  base::Sha1 sha;
  for (uint64_t at = 0; at < body;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, body - at));
    if (!ReadAt(fd, at, n, &buf)) return read_error();
    sha.Update(buf);
    at += n;
  }
  base::BlobId sum, stored;
  if (!ReadAt(fd, body, kCacheTrailerSize, &buf)) return read_error();
  std::memcpy(stored.data(), buf.data(), kCacheTrailerSize);
  if (!sha.Final(&sum) || sum != stored) {
    return ignored("damaged or cut short: its checksum does not match");
  }

  // The header: what the cache is bound to.
  const uint64_t footer_at = body - kCacheFooterSize;
  if (!ReadAt(fd, 0, static_cast<size_t>(std::min<uint64_t>(footer_at, kMaxHeader)), &buf)) {
    return read_error();
  }
  base::ByteReader in(buf);
  CacheHeader header;
  if (!ReadHeader(&in, &header)) return ignored("damaged: its header is cut short");
  if (header.format != kCacheFormat) {
    return ignored("written in cache format " + std::to_string(header.format) + ", not " +
                   std::to_string(kCacheFormat));
  }
  if (header.rules.size() != want.rules.size()) return ignored("damaged: its header is cut short");
  if (header.program != want.program) {
    return ignored("made by " + base::Quote(header.program) + ", not by " +
                   base::Quote(want.program));
  }
  if (std::memcmp(header.rules.data(), want.rules.data(), header.rules.size()) != 0) {
    return ignored("made with other selection rules");
  }
  if (header.clean_path != want.clean_path) {
    return ignored("made for the scan path " + base::Quote(header.scan_path) + ", not " +
                   base::Quote(want.scan_path));
  }
  const uint64_t header_end = buf.size() - in.rest().size();

  // The footer and the index of the segments.
  if (!ReadAt(fd, footer_at, kCacheFooterSize, &buf)) return read_error();
  CacheFooter footer;
  if (!ReadFooter(buf, &footer) || footer.index_at < header_end || footer.index_at > footer_at ||
      (footer_at - footer.index_at) / kCacheIndexEntrySize != footer.segments ||
      (footer_at - footer.index_at) % kCacheIndexEntrySize != 0) {
    return ignored("damaged: its index is not where its footer says");
  }
  const uint64_t index_at = footer.index_at;
  if (!ReadAt(fd, index_at, static_cast<size_t>(footer_at - index_at), &buf)) return read_error();
  index_.reserve(static_cast<size_t>(footer.segments));
  base::ByteReader entries(buf);
  CacheIndexEntry e;
  while (ReadIndexEntry(&entries, &e)) {
    const bool in_order =
        index_.empty() || index_.back().hash < e.hash ||
        (index_.back().hash == e.hash && index_.back().offset < e.offset);
    if (!in_order || e.offset < header_end || e.offset > index_at ||
        e.length > index_at - e.offset) {
      index_.clear();
      return ignored("damaged: its index is out of order");
    }
    index_.push_back(e);
  }
  return State::kUsable;
}

bool ScanCache::Records(std::string_view dir, std::string* out) const {
  const uint64_t h = DirPathHash(dir);
  auto it = std::lower_bound(index_.begin(), index_.end(), h,
                             [](const CacheIndexEntry& e, uint64_t v) { return e.hash < v; });
  const size_t had = out->size();
  std::string buf;
  for (; it != index_.end() && it->hash == h; ++it) {
    if (!ReadAt(file_.fd(), it->offset, static_cast<size_t>(it->length), &buf)) continue;
    std::string_view name, records;
    // Another directory's path may hash alike.
    if (!SplitSegment(buf, &name, &records) || name != dir) continue;
    out->append(records);
  }
  return out->size() > had;
}

}  // namespace tessary::business_cus
