#include "business_cus/githash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "base/fatal.h"
#include "base/os_error.h"
#include "business_cus/fs.h"

namespace tessary::business_cus {
namespace {

constexpr int kHashTries = 3;  // a file still changing after this many reads fails

bool SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// One read of the file into the digest. Once more than the header's size
// was read, the status is asked after every chunk; `*changed` is set when
// it is no longer `st`, and the read stops there.
bool HashOnce(int fd, const std::string& path, const struct stat& st, std::string_view head,
              size_t chunk, Hasher* h, Digest* out, bool* changed, std::string* err) {
  *changed = false;
  h->Begin(st.st_size);
  h->Update(head.data(), head.size());
  auto offset = static_cast<off_t>(head.size());
  if (head.empty()) ::lseek(fd, 0, SEEK_SET);  // a failure shows as a wrong read
  if (head.empty() || offset != st.st_size) {
    char* buf = h->Chunk(chunk);
    for (;;) {
      const ssize_t n = base::ReadSome(fd, buf, chunk);
      if (n < 0) {
        *err = base::OsError("read", path, errno);
        return false;
      }
      if (n == 0) break;
      h->Update(buf, static_cast<size_t>(n));
      offset += n;
      if (offset > st.st_size) {
        struct stat now;
        if (!getFileSize(fd, path, &now, err)) return false;
        if (!SameStatus(st, now)) {
          *changed = true;
          return true;
        }
      }
    }
  }
  *out = h->Finish();
  return true;
}

}  // namespace

struct Hasher::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

void HexDigest(const Digest& d, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->resize(2 * d.size());
  for (size_t i = 0; i < d.size(); ++i) {
    (*out)[2 * i] = kHex[d[i] >> 4];
    (*out)[2 * i + 1] = kHex[d[i] & 15];
  }
}

Hasher::Hasher() : ctx_(std::make_unique<Ctx>()) {
  if (!ctx_->md) base::AbortOutOfMemory();
}

Hasher::~Hasher() = default;

void Hasher::Begin(int64_t size) {
  if (EVP_DigestInit_ex(ctx_->md, EVP_sha1(), nullptr) != 1) base::Abort("sha1: init failed");
  char header[32];
  int n = std::snprintf(header, sizeof header, "blob %lld", static_cast<long long>(size));
  // The header ends with its terminating zero byte.
  Update(header, static_cast<size_t>(n) + 1);
}

void Hasher::Update(const void* data, size_t n) {
  if (EVP_DigestUpdate(ctx_->md, data, n) != 1) base::Abort("sha1: update failed");
}

Digest Hasher::Finish() {
  Digest d;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->md, d.data(), &len) != 1 || len != d.size()) {
    base::Abort("sha1: final failed");
  }
  return d;
}

char* Hasher::Chunk(size_t n) {
  if (chunk_size_ < n) {
    chunk_ = base::NewReadBuffer(n);
    chunk_size_ = n;
  }
  return chunk_.get();
}

bool GitHash(int fd, const std::string& path, int64_t chunk_size, std::string_view head,
             struct stat* st, Hasher* hasher, Digest* out, std::string* err) {
  const auto chunk = static_cast<size_t>(std::clamp<int64_t>(chunk_size, 1, kReadChunk));
  if (st->st_size > kReadChunk) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  for (int attempt = 1;; ++attempt) {
    bool changed = false;
    if (!HashOnce(fd, path, *st, head, chunk, hasher, out, &changed, err)) return false;
    struct stat now;
    if (!changed) {
      if (!getFileSize(fd, path, &now, err)) return false;
      if (SameStatus(*st, now)) return true;
    } else if (!getFileSize(fd, path, &now, err)) {
      return false;
    }
    if (attempt == kHashTries) {
      *err = "read " + path + ": file changed while being read";
      return false;
    }
    *st = now;
    head = {};
  }
}

}  // namespace tessary::business_cus
