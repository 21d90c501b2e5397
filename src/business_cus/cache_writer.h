// Writing the new scan cache (cache_format.h) in one pass, as the report is
// written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "base/sha1.h"
#include "business_cus/cache_format.h"

namespace tessary::business_cus {

struct CacheBinding;

/// The new cache, written as the report is: records come in list order and
/// are put in segments; Commit puts the file in place.
class CacheWriter {
 public:
  CacheWriter() = default;
  CacheWriter(const CacheWriter&) = delete;
  CacheWriter& operator=(const CacheWriter&) = delete;

  /// Starts the file that is to replace `path`, mode 0600. False with the
  /// error ("open PATH: ...").
  bool Create(const std::string& path, const CacheBinding& binding, std::string* err);

  /// Takes the next record in list order, as AppendEntryRecord made it.
  void Add(std::string_view entry_record);

  /// Ends the file and puts it in place of the earlier one; false with the
  /// error of a write on the way or of the rename.
  bool Commit(std::string* err);

  /// How many records were taken.
  uint64_t records() const { return records_; }

 private:
  void Put(std::string_view bytes);
  void Flush();
  void EndSegment();

  base::Sha1 sha_;  // of the bytes written so far
  base::AtomicFile file_;
  bool created_ = false;
  std::string buf_;
  uint64_t offset_ = 0;  // of what `buf_` begins with
  std::string dir_;      // the directory of the segment being written
  bool in_segment_ = false;
  uint64_t segment_start_ = 0;
  uint64_t records_ = 0;
  std::vector<CacheIndexEntry> index_;
  std::string error_;
};

}  // namespace tessary::business_cus
