// The digests other than SHA-1 that a file's entry may carry, SHA-256 and
// MD5, as OpenSSL's default provider gives them, each looked up once as
// Sha1Md is.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <openssl/evp.h>

namespace tessary::base {

using Sha256Sum = std::array<unsigned char, 32>;
using Md5Sum = std::array<unsigned char, 16>;

const EVP_MD* Sha256Md();
const EVP_MD* Md5Md();

/// A digest of the algorithm `md`, fed a piece at a time. As with Sha1, the
/// first failure is kept and makes Final give false.
class EvpDigest {
 public:
  /// Begun. Ends the process when there is no memory for its state.
  explicit EvpDigest(const EVP_MD* md);
  ~EvpDigest();
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;

  void Begin() { failed_ = EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1; }
  void Update(const void* data, size_t n) {
    if (!failed_ && EVP_DigestUpdate(ctx_, data, n) != 1) failed_ = true;
  }
  /// The digest, of `n` bytes, at `out`; false when a step failed or the
  /// digest is not `n` bytes long.
  bool Final(unsigned char* out, size_t n);

 private:
  const EVP_MD* md_;
  EVP_MD_CTX* ctx_;
  bool failed_ = false;
};

}  // namespace tessary::base
