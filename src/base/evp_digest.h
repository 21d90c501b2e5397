// A digest of OpenSSL's, fed a piece at a time, every step's result checked:
// the one wrapper that SHA-1, SHA-256 and MD5 are made through.
#pragma once

#include <cstddef>
#include <string_view>

#include <openssl/evp.h>

namespace tessary::base {

/// What a digest's failure says, at each step.
struct DigestSteps {
  const char* init;
  const char* update;
  const char* final;
};

/// A digest of the algorithm `md`, begun anew for each message; the calls
/// are inline, as a worker feeds one a chunk at a time. The first failure
/// since Begin is kept and makes Final give false.
class EvpDigest {
 public:
  /// Begun. Ends the process when there is no memory for its state.
  EvpDigest(const EVP_MD* md, const DigestSteps& steps);
  ~EvpDigest();
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;

  /// Starts a new message.
  void Begin() { failed_ = EVP_DigestInit_ex2(ctx_, md_, nullptr) == 1 ? nullptr : steps_.init; }
  void Update(const void* data, size_t n) {
    if (!failed_ && EVP_DigestUpdate(ctx_, data, n) != 1) failed_ = steps_.update;
  }
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  /// The digest of what was given since Begin, of `n` bytes, at `out`;
  /// false when a step failed on the way or the digest is not `n` bytes
  /// long, the failure then in failure().
  bool Final(unsigned char* out, size_t n) {
    unsigned int len = 0;
    if (!failed_ && (EVP_DigestFinal_ex(ctx_, out, &len) != 1 || len != n)) failed_ = steps_.final;
    return !failed_;
  }
  /// The first failure since Begin, one of the steps' texts; null when
  /// there was none.
  const char* failure() const { return failed_; }

 private:
  const EVP_MD* md_;
  DigestSteps steps_;
  EVP_MD_CTX* ctx_;
  const char* failed_ = nullptr;
};

}  // namespace tessary::base
