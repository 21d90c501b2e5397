// What a worker found in one job: the report entries of the files it
// examined, each with its order key, in list order, and with a cache their
// records for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/blob_id.h"
#include "business_cus/scan_error.h"

namespace tessary::business_cus {

class EntryChunk {
 public:
  enum class Kind : uint8_t {
    kEntry,    // a selected file: its id, and in a detailed report its entry's text
    kSkipped,  // a file that could not be opened: the open's error as its text
    kRecord,   // a file not selected: only its record for the cache, no text
    kSkippedDir,  // a directory that vanished before it was read: the open's error as its text
  };

  /// Adds an entry; `record`, when not empty, is the file's record for the
  /// cache (AppendEntryRecord).
  void Add(std::string_view key, Kind kind, const base::BlobId& id, std::string_view text,
           std::string_view record = {}) {
    keys_.append(key);
    texts_.append(text);
    records_.append(record);
    entries_.push_back({static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(texts_.size()),
                        static_cast<uint32_t>(records_.size()), kind, id});
    if (kind == Kind::kSkipped || kind == Kind::kSkippedDir) ++skipped_;
    if (!record.empty()) ++records_count_;
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::string_view key(size_t i) const {
    return Slice(keys_, i == 0 ? 0 : entries_[i - 1].key_end, entries_[i].key_end);
  }
  std::string_view text(size_t i) const {
    return Slice(texts_, TextBegin(i), entries_[i].text_end);
  }
  /// The texts of entries [begin, end), back to back.
  std::string_view texts(size_t begin, size_t end) const {
    return begin == end ? std::string_view()
                        : Slice(texts_, TextBegin(begin), entries_[end - 1].text_end);
  }
  std::string_view record(size_t i) const {
    return Slice(records_, i == 0 ? 0 : entries_[i - 1].record_end, entries_[i].record_end);
  }
  Kind kind(size_t i) const { return entries_[i].kind; }
  const base::BlobId& id(size_t i) const { return entries_[i].id; }
  /// How many entries are kSkipped or kSkippedDir.
  size_t skipped() const { return skipped_; }
  /// How many entries carry a record.
  size_t records() const { return records_count_; }
  /// About the memory it holds.
  size_t bytes() const {
    return keys_.capacity() + texts_.capacity() + records_.capacity() +
           entries_.capacity() * sizeof(Entry) + sizeof *this;
  }

 private:
  struct Entry {
    uint32_t key_end;     // in keys_
    uint32_t text_end;    // in texts_
    uint32_t record_end;  // in records_
    Kind kind;
    base::BlobId id;
  };
  static std::string_view Slice(const std::string& s, size_t begin, size_t end) {
    return std::string_view(s).substr(begin, end - begin);
  }
  size_t TextBegin(size_t i) const { return i == 0 ? 0 : entries_[i - 1].text_end; }

  std::string keys_;
  std::string texts_;
  std::string records_;
  std::vector<Entry> entries_;
  size_t skipped_ = 0;
  size_t records_count_ = 0;
};

/// How far the entries handed out so far are all that come before a point
/// of the list: every entry whose order key is below `below`, or with `all`
/// every entry of the scan.
struct Complete {
  bool all = false;
  std::string below;
};

/// What a scan hands to the writer of its report at a time.
struct Taken {
  std::vector<EntryChunk> chunks;  // found since the last time, in any order
  Complete complete;
  bool failing = false;  // the scan has failed: what it found goes nowhere
};

/// The entries of a scan as it finds them.
class EntryStream {
 public:
  virtual ~EntryStream() = default;
  /// Waits a little for entries and moves those found since the last call
  /// into `t`. False once the scan's work is over and its last entries are
  /// in `t`, with `t->complete.all` set.
  virtual bool Take(Taken* t) = 0;
  /// Once Take returned false: false with the failure that ended the scan.
  virtual bool Finish(ScanError* err) = 0;
};

}  // namespace tessary::business_cus
