// git's blob object id: SHA-1 over "blob SIZE\0" and the content.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/file.h"
#include "business_cus/fs.h"

namespace tessary::business_cus {

using Digest = std::array<unsigned char, 20>;

/// The digest as 40 lower-case hexadecimal digits.
std::string HexDigest(const Digest& d);
/// The same into `*out`, reusing its buffer.
void HexDigest(const Digest& d, std::string* out);

/// A worker's chunk buffer and digest state, reused for every file the
/// worker hashes. The buffer is allocated on first use and not zero-filled,
/// so its pages cost memory only as far as reads fill them.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  /// The blob id of the open file `fd`: its position is moved to the start
  /// (a failure there is ignored), the header's size comes from the file's
  /// status, and the content is read in chunks of `chunk_size` bytes until
  /// end of file. Returns false with "stat PATH: ..." or "read PATH: ...".
  bool GitHash(int fd, const std::string& path, int64_t chunk_size, Digest* out,
               std::string* err);

  /// The blob id of the open file `fd` with a header size of `size`, whose
  /// first bytes `head` were already read (its position is just after them).
  /// The rest is read in chunks of `chunk_size` bytes until end of file; when
  /// `head` is not empty and holds `size` bytes, nothing more is read.
  /// Returns false with "read PATH: ...".
  ///
  /// Once more than `size` bytes were read, `still_same`, when given, is
  /// asked after every chunk whether the file is as it was; if not, reading
  /// stops and `*changed` is set, so that a file growing while it is read is
  /// not read for as long as it grows.
  bool HashFrom(int fd, const std::string& path, int64_t size, std::string_view head,
                size_t chunk_size, Digest* out, std::string* err,
                const std::function<bool()>& still_same = nullptr, bool* changed = nullptr);

  /// The blob id of `content`, for content already in memory.
  Digest HashBytes(std::string_view content);

 private:
  void Begin(int64_t size);
  void Update(const void* data, size_t n);
  Digest Finish();

  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
  base::ReadBuffer chunk_;
  size_t chunk_size_ = 0;
};

}  // namespace tessary::business_cus
