#include "business_cus/githash.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <unistd.h>

#include <openssl/evp.h>

#include "base/fatal.h"
#include "base/os_error.h"
#include "business_cus/fs.h"

namespace tessary::business_cus {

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

std::string HexDigest(const Digest& d) {
  std::string out;
  HexDigest(d, &out);
  return out;
}

Hasher::Hasher() : ctx_(std::make_unique<Ctx>()) {
  if (!ctx_->md) throw std::bad_alloc();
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

Digest Hasher::HashBytes(std::string_view content) {
  Begin(static_cast<int64_t>(content.size()));
  Update(content.data(), content.size());
  return Finish();
}

bool Hasher::GitHash(int fd, const std::string& path, int64_t chunk_size, Digest* out,
                     std::string* err) {
  ::lseek(fd, 0, SEEK_SET);
  int64_t size = 0;
  if (!getFileSize(fd, path, &size, err)) return false;
  return HashFrom(fd, path, size, {}, chunk_size > 0 ? static_cast<size_t>(chunk_size) : 1, out,
                  err);
}

bool Hasher::HashFrom(int fd, const std::string& path, int64_t size, std::string_view head,
                      size_t chunk_size, Digest* out, std::string* err,
                      const std::function<bool()>& still_same, bool* changed) {
  Begin(size);
  Update(head.data(), head.size());
  int64_t total = static_cast<int64_t>(head.size());
  if (changed) *changed = false;
  if (head.empty() || static_cast<int64_t>(head.size()) != size) {
    if (chunk_size_ < chunk_size) {
      chunk_ = base::NewReadBuffer(chunk_size);
      chunk_size_ = chunk_size;
    }
    for (;;) {
      ssize_t n = base::ReadSome(fd, chunk_.get(), chunk_size);
      if (n < 0) {
        *err = base::OsError("read", path, errno);
        return false;
      }
      if (n == 0) break;
      Update(chunk_.get(), static_cast<size_t>(n));
      total += n;
      if (total > size && still_same && !still_same()) {
        *changed = true;
        return true;
      }
    }
  }
  *out = Finish();
  return true;
}

}  // namespace tessary::business_cus
