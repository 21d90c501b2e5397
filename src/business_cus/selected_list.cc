#include "business_cus/selected_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tessary::business_cus {

std::string_view Arena::Add(std::string_view s) {
  if (s.empty()) return {};
  char* p;
  if (s.size() > kBlock) {
    // An oversized text gets a block of its own.
    oversized_.emplace_back(new char[s.size()]);
    p = oversized_.back().get();
  } else {
    if (blocks_.empty() || s.size() > kBlock - used_) {
      blocks_.emplace_back(new char[kBlock]);
      used_ = 0;
    }
    p = blocks_.back().get() + used_;
    used_ += s.size();
  }
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

void Arena::Clear() {
  blocks_.clear();
  oversized_.clear();
  used_ = 0;
}

void SelectedList::Add(std::string_view key, const base::BlobId& digest, int64_t mtime,
                       std::string_view path) {
  items_.push_back({digest, mtime, keys_.Add(key), paths_.Add(path)});
}

void SelectedList::SortByKey() {
  std::sort(items_.begin(), items_.end(),
            [](const Item& a, const Item& b) { return a.key < b.key; });
  for (Item& it : items_) it.key = {};
  keys_.Clear();
}

void SelectedList::KeepFirstOfEachDigest() {
  // Positions sorted by fingerprint, equal ones in list order: all but the
  // first of each run are repeats. The first eight bytes of each
  // fingerprint go along, so that most comparisons stay in the vector.
  struct Pos {
    uint64_t prefix;
    uint32_t index;
  };
  std::vector<Pos> by_digest(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    uint64_t prefix = 0;
    for (int k = 0; k < 8; ++k) prefix = prefix << 8 | items_[i].digest[k];
    by_digest[i] = {prefix, static_cast<uint32_t>(i)};
  }
  std::sort(by_digest.begin(), by_digest.end(), [this](const Pos& a, const Pos& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int c = std::memcmp(items_[a.index].digest.data(), items_[b.index].digest.data(),
                              items_[a.index].digest.size());
    return c != 0 ? c < 0 : a.index < b.index;
  });
  std::vector<bool> repeat(items_.size());
  for (size_t i = 1; i < by_digest.size(); ++i) {
    if (items_[by_digest[i].index].digest == items_[by_digest[i - 1].index].digest) {
      repeat[by_digest[i].index] = true;
    }
  }
  by_digest = {};
  size_t kept = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!repeat[i]) items_[kept++] = items_[i];
  }
  items_.resize(kept);
  items_.shrink_to_fit();
}

}  // namespace tessary::business_cus
