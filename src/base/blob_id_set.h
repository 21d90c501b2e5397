// A set of blob ids that costs little more than their 20 bytes each, for
// telling the first of each id in a list of millions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/blob_id.h"

namespace tessary::base {

/// Blob ids are SHA-1 digests, as good as random: their own bytes place
/// them, no hashing needed. The set is cut into segments by the first bits
/// of the id, each an open-addressed table that grows by a quarter when
/// three quarters full. So the slots stay 60 to 75 % used, 27 to 34 bytes
/// an id, and growing never holds two copies of more than one segment; one
/// table doubling at once would hold three times the ids' bytes.
class BlobIdSet {
 public:
  BlobIdSet();

  /// Adds `id`; true when it was not in the set yet.
  bool Insert(const BlobId& id);

  size_t size() const { return size_; }
  /// The memory the slots take.
  size_t bytes() const { return slot_bytes_; }

 private:
  struct Segment {
    std::unique_ptr<BlobId[]> slots;  // an all-zero slot is free
    uint32_t capacity = 0;
    uint32_t used = 0;
  };
  static constexpr int kSegmentBits = 10;
  static constexpr uint32_t kMinCapacity = 8;

  static bool InsertInto(Segment* s, const BlobId& id);
  static void Grow(Segment* s);

  std::vector<Segment> segments_;
  bool has_zero_ = false;  // the all-zero id, which marks free slots, is kept apart
  size_t size_ = 0;
  size_t slot_bytes_ = 0;
};

}  // namespace tessary::base
