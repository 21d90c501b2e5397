#include "base/digests.h"

#include "base/fatal.h"

namespace tessary::base {

const EVP_MD* Sha256Md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md != nullptr ? md : EVP_sha256();
}

const EVP_MD* Md5Md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md != nullptr ? md : EVP_md5();
}

EvpDigest::EvpDigest(const EVP_MD* md) : md_(md), ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) AbortOutOfMemory();
  Begin();
}

EvpDigest::~EvpDigest() { EVP_MD_CTX_free(ctx_); }

bool EvpDigest::Final(unsigned char* out, size_t n) {
  unsigned int len = 0;
  if (!failed_ && (EVP_DigestFinal_ex(ctx_, out, &len) != 1 || len != n)) failed_ = true;
  return !failed_;
}

}  // namespace tessary::base
