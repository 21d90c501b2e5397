#include "base/sha1.h"

namespace tessary::base {

const EVP_MD* Sha1Md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md != nullptr ? md : EVP_sha1();
}

bool Sha1Of(std::string_view bytes, BlobId* out) {
  unsigned int len = 0;
  return EVP_Digest(bytes.data(), bytes.size(), out->data(), &len, Sha1Md(), nullptr) == 1 &&
         len == out->size();
}

}  // namespace tessary::base
