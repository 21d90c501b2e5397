// SHA-1 as OpenSSL's default provider gives it: a digest fed a piece at a
// time, and one of a whole buffer. Every step's result is checked; the first
// failure is kept and given by Final.
#pragma once

#include <cstddef>
#include <string_view>

#include <openssl/evp.h>

#include "base/blob_id.h"

namespace tessary::base {

/// SHA-1 of the default provider, looked up once: EVP_sha1() has it looked
/// up again at each digest's start, under a lock that every thread takes.
const EVP_MD* Sha1Md();

/// A SHA-1 digest, begun anew for each message; the calls are inline, as a
/// worker feeds one a chunk at a time.
class Sha1 {
 public:
  /// Begun. Ends the process when there is no memory for its state.
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  /// Starts a new message.
  void Begin() {
    failed_ = EVP_DigestInit_ex2(ctx_, Sha1Md(), nullptr) == 1 ? nullptr : "sha1: init failed";
  }
  void Update(const void* data, size_t n) {
    if (!failed_ && EVP_DigestUpdate(ctx_, data, n) != 1) failed_ = "sha1: update failed";
  }
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  /// The digest of what was given since Begin; false when a step failed on
  /// the way, its failure then in failure().
  bool Final(BlobId* out) {
    unsigned int len = 0;
    if (!failed_ && (EVP_DigestFinal_ex(ctx_, out->data(), &len) != 1 || len != out->size())) {
      failed_ = "sha1: final failed";
    }
    return !failed_;
  }
  /// The first failure since Begin ("sha1: init failed", "sha1: update
  /// failed" or "sha1: final failed"); null when there was none.
  const char* failure() const { return failed_; }

 private:
  EVP_MD_CTX* ctx_;
  const char* failed_ = nullptr;
};

/// The SHA-1 of `bytes` in `*out`; false when the digest failed.
bool Sha1Of(std::string_view bytes, BlobId* out);

}  // namespace tessary::base
