// The selected files of a scan, kept compactly: a report of hundreds of
// thousands of entries should not cost hundreds of bytes each.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "base/blob_id.h"

namespace tessary::business_cus {

/// Text stored in large blocks that never move, so views into it stay valid
/// and growing it never copies what is there.
class Arena {
 public:
  std::string_view Add(std::string_view s);
  void Clear();

 private:
  static constexpr size_t kBlock = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> oversized_;
  size_t used_ = 0;  // bytes taken in the last block
};

class SelectedList {
 public:
  /// Adds a file found at `key`, a text whose byte order is list order.
  void Add(std::string_view key, const base::BlobId& digest, int64_t mtime, std::string_view path);

  /// Puts the files in list order and drops the keys.
  void SortByKey();

  /// Of files with equal fingerprints keeps the first; the order stays.
  void KeepFirstOfEachDigest();

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const base::BlobId& digest(size_t i) const { return items_[i].digest; }
  int64_t mtime(size_t i) const { return items_[i].mtime; }
  std::string_view path(size_t i) const { return items_[i].path; }

 private:
  struct Item {
    base::BlobId digest;
    int64_t mtime;
    std::string_view key;
    std::string_view path;
  };
  // A deque grows without copying what it holds, so its peak stays its size.
  std::deque<Item> items_;
  Arena keys_;
  Arena paths_;
};

}  // namespace tessary::business_cus
