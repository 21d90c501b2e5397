// What -digests adds to a file's entry.
#pragma once

#include <cstdint>

#include "base/blob_id.h"
#include "base/digests.h"

namespace tessary::business_cus {

/// The digests of a file's content besides its blob id (-digests), from the
/// same bytes: git's blob id in a SHA-256 repository ("blob SIZE\0" and the
/// content), the SHA-256, SHA-1 and MD5 of the content alone, and its size.
struct FileDigests {
  base::Sha256Sum gitoid_sha256{};
  base::Sha256Sum sha256{};
  base::BlobId sha1{};
  base::Md5Sum md5{};
  int64_t size = 0;

  bool operator==(const FileDigests&) const = default;
};

}  // namespace tessary::business_cus
