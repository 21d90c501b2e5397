// git's blob object id: SHA-1 over "blob SIZE\0" and the content.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "base/blob_id.h"
#include "base/digests.h"
#include "base/file.h"
#include "base/sha1.h"
#include "business_cus/digest_lanes.h"
#include "business_cus/file_digests.h"

namespace tessary::business_cus {

/// Reads of at most this size keep the data in the processor's caches
/// between the copy out of the page cache and the digest.
inline constexpr int64_t kReadChunk = 256 << 10;
/// Files this large have their digests made beside each other
/// (DigestLanes); smaller ones have them made in turn on the worker.
inline constexpr int64_t kLanesFrom = 4 << 20;

/// A worker's digest state and chunk buffer, reused for every file the
/// worker hashes. The buffer is allocated on first use and not zero-filled,
/// so its pages cost memory only as far as reads fill them.
class Hasher {
 public:
  Hasher() = default;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  /// Has every blob id begun from now on come with its FileDigests, those
  /// of a file of kLanesFrom bytes or more made on `lanes` (null: on the
  /// worker).
  void WithDigests(DigestLanes* lanes);
  /// Has this hasher make what `other` makes: digests, on the same lanes,
  /// when it has them, counted into the same count and stopped by the same
  /// flag. For a second hasher at work beside it, on an archive member
  /// whose own members are hashed meanwhile.
  void SetUpLike(const Hasher& other);
  /// Starts a blob id of `size` bytes of content.
  void Begin(int64_t size);
  /// The size given to the last Begin: for the id GitHash gave, the number
  /// of bytes it stands for.
  int64_t begun() const { return begun_; }
  void Update(const void* data, size_t n);
  /// The id of what was given since Begin; false with "sha1: ..." (or
  /// "md5: ...", "sha256: ..." for the digests) when a digest failed on the
  /// way.
  bool Finish(base::BlobId* out, std::string* err);
  /// After a Finish that gave true, the digests of the same bytes; null
  /// without WithDigests.
  const FileDigests* digests() const { return extra_ ? &extra_->done : nullptr; }
  /// A buffer of at least `n` bytes.
  char* Chunk(size_t n);
  /// Adds the bytes of content given to Update to `*bytes`, a megabyte at a
  /// time and at each FlushCount; null to count none. The count is shared
  /// by every worker, and adding to it for each small file would have them
  /// all wait on it.
  void CountInto(std::atomic<uint64_t>* bytes) { counted_ = bytes; }
  /// Adds what was counted and not added yet.
  void FlushCount() {
    if (counted_ && uncounted_) counted_->fetch_add(uncounted_, std::memory_order_relaxed);
    uncounted_ = 0;
  }
  /// Makes GitHash give up between two reads once `*stop` is true; null to
  /// go on to the end.
  void StopOn(const std::atomic<bool>* stop) { stop_ = stop; }
  bool Stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

 private:
  // The digests of FileDigests, in two groups for the lanes: the worker
  // makes the SHA-1s, one lane the MD5, one the SHA-256s, which take about
  // as long.
  struct Extra {
    base::Sha1 sha1;
    base::EvpDigest md5{base::Md5Md(), base::kMd5Steps};
    base::EvpDigest sha256{base::Sha256Md(), base::kSha256Steps};
    base::EvpDigest gitoid{base::Sha256Md(), base::kSha256Steps};
    DigestLanes* lanes = nullptr;
    bool parallel = false;  // for the file begun
    DigestLanes::Done done_tasks;
    DigestLanes::Task tasks[2];
    FileDigests done;
  };
  static void UpdateMd5(void* extra, const void* data, size_t n);
  static void UpdateSha256(void* extra, const void* data, size_t n);

  base::Sha1 sha_;
  std::unique_ptr<Extra> extra_;
  base::ReadBuffer chunk_;
  size_t chunk_size_ = 0;
  std::atomic<uint64_t>* counted_ = nullptr;
  uint64_t uncounted_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  int64_t begun_ = 0;
};

/// The blob id of the open file `fd` named `path`. The size in the header
/// is the one in `*st`, the file's status (getFileSize) taken before any of
/// it was read; the content is read from the start to its end in chunks of
/// `chunk_size` bytes (at most kReadChunk at a time), except for `head`,
/// what was read from its start already, after which the file position
/// stands; without a head the position must be at the start. A file whose status changes while
/// it is read is read again from a fresh status, so that no id mixes two
/// states of a file, and `*st` is then the status of the state hashed; a
/// file that grows is read no further than its size before that is noticed.
/// A file whose content is longer or shorter than the size in its status,
/// while the status stays the same (the files of /proc and /sys), is hashed
/// as it reads, with the number of bytes read in the header.
/// A file of 64 MiB or more is hashed from the start, without `head`, and
/// the windows of it that the page cache holds may be hashed from a mapping
/// (map_turn.h); one cut short meanwhile counts as a change.
/// Gives kHashed; kChanging with "read PATH: file changed while being read"
/// when it is still changing after three reads; kFailed with "stat PATH:
/// ...", "read PATH: ...", or "stopped" once the hasher is told to stop
/// (Hasher::StopOn).
enum class HashResult { kHashed, kChanging, kFailed };
HashResult GitHash(int fd, const std::string& path, int64_t chunk_size, std::string_view head,
             struct stat* st, Hasher* hasher, base::BlobId* out, std::string* err);

}  // namespace tessary::business_cus
