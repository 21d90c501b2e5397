// The digests other than SHA-1 that a file's entry may carry, SHA-256 and
// MD5, as OpenSSL's default provider gives them, each looked up once as
// Sha1Md is, and made through EvpDigest.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <openssl/evp.h>

#include "base/evp_digest.h"

namespace tessary::base {

using Sha256Sum = std::array<unsigned char, 32>;
using Md5Sum = std::array<unsigned char, 16>;

const EVP_MD* Sha256Md();
const EVP_MD* Md5Md();

/// What an MD5 and a SHA-256 digest say when they fail.
inline constexpr DigestSteps kMd5Steps = {"md5: init failed", "md5: update failed",
                                          "md5: final failed"};
inline constexpr DigestSteps kSha256Steps = {"sha256: init failed", "sha256: update failed",
                                             "sha256: final failed"};

}  // namespace tessary::base
