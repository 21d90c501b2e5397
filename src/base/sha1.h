// SHA-1 as OpenSSL's default provider gives it: a digest fed a piece at a
// time (EvpDigest), and one of a whole buffer.
#pragma once

#include <cstddef>
#include <string_view>

#include <openssl/evp.h>

#include "base/blob_id.h"
#include "base/evp_digest.h"

namespace tessary::base {

/// SHA-1 of the default provider, looked up once: EVP_sha1() has it looked
/// up again at each digest's start, under a lock that every thread takes.
const EVP_MD* Sha1Md();

/// A SHA-1 digest, begun anew for each message, whose failures say
/// "sha1: init failed", "sha1: update failed" or "sha1: final failed".
class Sha1 : public EvpDigest {
 public:
  Sha1()
      : EvpDigest(Sha1Md(), {"sha1: init failed", "sha1: update failed", "sha1: final failed"}) {}

  /// The digest of what was given since Begin; false when a step failed.
  bool Final(BlobId* out) { return EvpDigest::Final(out->data(), out->size()); }
};

/// The SHA-1 of `bytes` in `*out`; false when the digest failed.
bool Sha1Of(std::string_view bytes, BlobId* out);

}  // namespace tessary::base
