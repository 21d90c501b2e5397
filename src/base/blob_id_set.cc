#include "base/blob_id_set.h"

#include <algorithm>
#include <cstring>

namespace tessary::base {
namespace {

constexpr BlobId kFree{};

// Bits of the id past those that chose its segment: where in the segment's
// table its probe starts.
uint32_t SlotBits(const BlobId& id) {
  uint32_t v;
  std::memcpy(&v, id.data() + 4, sizeof v);
  return v;
}

uint32_t Home(const BlobId& id, uint32_t capacity) {
  return static_cast<uint32_t>(static_cast<uint64_t>(SlotBits(id)) * capacity >> 32);
}

}  // namespace

BlobIdSet::BlobIdSet() : segments_(size_t{1} << kSegmentBits) {}

bool BlobIdSet::Insert(const BlobId& id) {
  if (id == kFree) {
    if (has_zero_) return false;
    has_zero_ = true;
    ++size_;
    return true;
  }
  Segment& s = segments_[(static_cast<uint32_t>(id[0]) << 8 | id[1]) >> (16 - kSegmentBits)];
  // Growing first keeps a free slot for the probe to end on.
  if (uint64_t{s.used} + 1 > uint64_t{s.capacity} * 3 / 4) {
    slot_bytes_ -= size_t{s.capacity} * sizeof(BlobId);
    Grow(&s);
    slot_bytes_ += size_t{s.capacity} * sizeof(BlobId);
  }
  if (!InsertInto(&s, id)) return false;
  ++size_;
  return true;
}

bool BlobIdSet::InsertInto(Segment* s, const BlobId& id) {
  for (uint32_t i = Home(id, s->capacity);; i = i + 1 == s->capacity ? 0 : i + 1) {
    BlobId& slot = s->slots[i];
    if (slot == id) return false;
    if (slot == kFree) {
      slot = id;
      ++s->used;
      return true;
    }
  }
}

void BlobIdSet::Grow(Segment* s) {
  const uint32_t capacity =
      std::max(kMinCapacity, s->capacity + std::max<uint32_t>(8, s->capacity / 4));
  Segment grown{std::make_unique<BlobId[]>(capacity), capacity, 0};
  for (uint32_t i = 0; i < s->capacity; ++i) {
    if (s->slots[i] != kFree) InsertInto(&grown, s->slots[i]);
  }
  *s = std::move(grown);
}

}  // namespace tessary::base
