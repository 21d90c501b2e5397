// git's blob object id, the SHA-1 of "blob SIZE\0" and a file's content:
// its 20 bytes, and the 40 lower-case hex digits a report gives it as.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/hex.h"

namespace tessary::base {

/// A blob id's 20 bytes, compared as bytes.
using BlobId = std::array<unsigned char, 20>;

/// The length of a blob id's hex form.
inline constexpr size_t kBlobIdHexSize = 2 * std::tuple_size_v<BlobId>;

/// Sets `*out` to the 40 lower-case hex digits of `id`, reusing its buffer.
inline void BlobIdToHex(const BlobId& id, std::string* out) {
  out->resize(kBlobIdHexSize);
  WriteHex(id, out->data());
}

/// The 40 lower-case hex digits of `id`.
inline std::string BlobIdToHex(const BlobId& id) {
  std::string out;
  BlobIdToHex(id, &out);
  return out;
}

/// Parses exactly 40 lower-case hex digits into `*id`; false for anything
/// else (upper case included, since tessary never writes it).
inline bool BlobIdFromHex(std::string_view hex, BlobId* id) { return DecodeLowerHex(hex, *id); }

}  // namespace tessary::base
