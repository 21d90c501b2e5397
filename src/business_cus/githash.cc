#include "business_cus/githash.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

#include "base/mapped_read.h"
#include "base/os_error.h"
#include "business_cus/cached_status.h"
#include "business_cus/file_status.h"
#include "business_cus/map_turn.h"

namespace tessary::business_cus {
namespace {

constexpr int kHashTries = 3;  // a file still changing after this many reads fails
// The most that is read of a file whose status does not give its size.
constexpr size_t kMaxUnsized = 64 << 20;

void ConsumeIntoHasher(void* h, const void* data, size_t n) {
  static_cast<Hasher*>(h)->Update(data, n);
}

// Hashes the file as it reads now, from its start to its end, for a file
// whose status gives a size other than what it holds, such as the files of
// /proc (0) and /sys (4096): the id is that of the bytes read, their number
// in the header. `*changed` is set for one of more than kMaxUnsized bytes.
bool HashAsRead(int fd, const std::string& path, size_t chunk, Hasher* h, base::BlobId* out,
                bool* changed, std::string* err) {
  std::string content;
  char* buf = h->Chunk(chunk);
  for (;;) {
    const ssize_t n = ::pread(fd, buf, chunk, static_cast<off_t>(content.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = base::OsError("read", path, errno);
      return false;
    }
    if (n == 0) break;
    if (content.size() + static_cast<size_t>(n) > kMaxUnsized) {
      *changed = true;
      return true;
    }
    content.append(buf, static_cast<size_t>(n));
  }
  h->Begin(static_cast<int64_t>(content.size()));
  h->Update(content.data(), content.size());
  return h->Finish(out, err);
}

// One read of the file into the digest. Where the read ends at other than
// the header's size (more is read no further than one chunk past it), the
// status is asked: `*changed` is set when it is no longer `st`, else the
// file is hashed as it reads (HashAsRead). A big file is read in
// windows, each mapped when the file holds the turn (kMapFrom) and read in
// chunks otherwise; a window found cut short counts as a change.
bool HashOnce(int fd, const std::string& path, const struct stat& st, std::string_view head,
              bool rewind, size_t chunk, Hasher* h, base::BlobId* out, bool* changed,
              std::string* err) {
  *changed = false;
  MapTurnEntry turn(st.st_size >= kMapFrom ? h : nullptr);
  // The file position is past the start when a head was read.
  rewind = rewind || !head.empty();
  if (turn.active()) head = {};  // windows start at multiples of the page size
  base::FileMapping mapping(fd, static_cast<size_t>(st.st_size));
  h->Begin(st.st_size);
  h->Update(head.data(), head.size());
  auto offset = static_cast<off_t>(head.size());
  if (head.empty() && rewind) ::lseek(fd, 0, SEEK_SET);  // a failure shows as a wrong read
  if (head.empty() || offset != st.st_size) {
    char* buf = h->Chunk(chunk);
    for (;;) {
      if (h->Stopped()) {
        *err = "stopped";
        return false;
      }
      if (turn.active() && offset % kMapWindow == 0 && offset < st.st_size) {
        const auto len = static_cast<size_t>(std::min<int64_t>(kMapWindow, st.st_size - offset));
        const MappedWindow w =
            ConsumeWindow(fd, st.st_size, offset, len, &turn, &mapping, ConsumeIntoHasher, h);
        if (w == MappedWindow::kShort) {
          *changed = true;
          return true;
        }
        if (w == MappedWindow::kConsumed) {
          offset += static_cast<off_t>(len);
          // The file position follows, for the reads after the window.
          if (::lseek(fd, offset, SEEK_SET) != offset) {
            *err = base::OsError("read", path, errno);
            return false;
          }
          continue;
        }
      }
      size_t want = chunk;
      if (turn.active() && offset < st.st_size) {
        // Stops at the window's end, where the turn may come.
        want = static_cast<size_t>(std::min<int64_t>(want, kMapWindow - offset % kMapWindow));
      }
      const ssize_t n = base::ReadSome(fd, buf, want);
      if (n < 0) {
        *err = base::OsError("read", path, errno);
        return false;
      }
      if (n == 0) break;
      h->Update(buf, static_cast<size_t>(n));
      offset += n;
      if (offset > st.st_size) break;  // more than its size: told apart below
      // A read of a regular file that gives less than asked has met its
      // end, here where the status puts it; the status asked again after
      // the reads tells whether it moved meanwhile.
      if (static_cast<size_t>(n) < want && offset == st.st_size) break;
    }
  }
  if (offset != st.st_size) {
    // More or less than its size: changed meanwhile, or, while its status
    // stays the same, the size is not the one.
    struct stat now;
    if (!getFileSize(fd, path, &now, err)) return false;
    if (!Unchanged(st, now)) {
      *changed = true;
      return true;
    }
    return HashAsRead(fd, path, chunk, h, out, changed, err);
  }
  return h->Finish(out, err);
}

}  // namespace

void Hasher::WithDigests(DigestLanes* lanes) {
  extra_ = std::make_unique<Extra>();
  extra_->lanes = lanes;
}

void Hasher::SetUpLike(const Hasher& other) {
  extra_.reset();
  if (other.extra_) WithDigests(other.extra_->lanes);
  counted_ = other.counted_;
  stop_ = other.stop_;
}

void Hasher::Begin(int64_t size) {
  begun_ = size;
  sha_.Begin();
  char header[32] = "blob ";
  char* end = std::to_chars(header + 5, header + sizeof header - 1, size).ptr;
  // The header ends with a zero byte.
  *end++ = '\0';
  const auto header_size = static_cast<size_t>(end - header);
  sha_.Update(header, header_size);
  if (Extra* x = extra_.get()) {
    x->sha1.Begin();
    x->md5.Begin();
    x->sha256.Begin();
    x->gitoid.Begin();
    x->gitoid.Update(header, header_size);
    x->parallel = x->lanes && size >= kLanesFrom;
  }
}

void Hasher::UpdateMd5(void* extra, const void* data, size_t n) {
  static_cast<Extra*>(extra)->md5.Update(data, n);
}

void Hasher::UpdateSha256(void* extra, const void* data, size_t n) {
  auto* x = static_cast<Extra*>(extra);
  x->sha256.Update(data, n);
  x->gitoid.Update(data, n);
}

void Hasher::Update(const void* data, size_t n) {
  Extra* x = extra_.get();
  if (!x || n == 0) {
    sha_.Update(data, n);
  } else if (x->parallel) {
    // The bytes stay where they are until both lanes are done with them.
    {
      std::lock_guard<std::mutex> lock(x->done_tasks.mu);
      x->done_tasks.left = 2;
    }
    x->tasks[0] = {UpdateMd5, x, data, n, &x->done_tasks};
    x->tasks[1] = {UpdateSha256, x, data, n, &x->done_tasks};
    x->lanes->Post(&x->tasks[0]);
    x->lanes->Post(&x->tasks[1]);
    sha_.Update(data, n);
    x->sha1.Update(data, n);
    x->lanes->Wait(&x->done_tasks);
  } else {
    sha_.Update(data, n);
    x->sha1.Update(data, n);
    UpdateMd5(x, data, n);
    UpdateSha256(x, data, n);
  }
  if (counted_ && (uncounted_ += n) >= (1 << 20)) FlushCount();
}

bool Hasher::Finish(base::BlobId* out, std::string* err) {
  if (!sha_.Final(out)) {
    *err = sha_.failure();
    return false;
  }
  Extra* x = extra_.get();
  if (!x) return true;
  FileDigests& d = x->done;
  d.size = begun_;
  if (!x->sha1.Final(&d.sha1)) {
    *err = x->sha1.failure();
    return false;
  }
  if (!x->md5.Final(d.md5.data(), d.md5.size())) {
    *err = "md5: digest failed";
    return false;
  }
  if (!x->sha256.Final(d.sha256.data(), d.sha256.size()) ||
      !x->gitoid.Final(d.gitoid_sha256.data(), d.gitoid_sha256.size())) {
    *err = "sha256: digest failed";
    return false;
  }
  return true;
}

char* Hasher::Chunk(size_t n) {
  if (chunk_size_ < n) {
    chunk_ = base::NewReadBuffer(n);
    chunk_size_ = n;
  }
  return chunk_.get();
}

HashResult GitHash(int fd, const std::string& path, int64_t chunk_size, std::string_view head,
                   struct stat* st, Hasher* hasher, base::BlobId* out, std::string* err) {
  const auto chunk = static_cast<size_t>(std::clamp<int64_t>(chunk_size, 1, kReadChunk));
  if (st->st_size > kReadChunk) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  for (int attempt = 1;; ++attempt) {
    bool changed = false;
    // Read again from the start when it changed.
    if (!HashOnce(fd, path, *st, head, attempt > 1, chunk, hasher, out, &changed, err)) {
      return HashResult::kFailed;
    }
    struct stat now;
    if (!changed) {
      if (!getFileSize(fd, path, &now, err)) return HashResult::kFailed;
      if (Unchanged(*st, now)) return HashResult::kHashed;
    } else if (!getFileSize(fd, path, &now, err)) {
      return HashResult::kFailed;
    }
    if (attempt == kHashTries) {
      *err = "read " + path + ": file changed while being read";
      return HashResult::kChanging;
    }
    *st = now;
    head = {};
  }
}

}  // namespace tessary::business_cus
