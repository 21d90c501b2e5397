#include "base/evp_digest.h"

#include "base/fatal.h"

namespace tessary::base {

EvpDigest::EvpDigest(const EVP_MD* md, const DigestSteps& steps)
    : md_(md), steps_(steps), ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) AbortOutOfMemory();
  Begin();
}

EvpDigest::~EvpDigest() { EVP_MD_CTX_free(ctx_); }

}  // namespace tessary::base
