#include "business_cus/cache_writer.h"

#include <algorithm>

#include "business_cus/scan_cache.h"

namespace tessary::business_cus {
namespace {

// Written a piece at a time.
constexpr size_t kPiece = 1 << 20;

}  // namespace

bool CacheWriter::Create(const std::string& path, const CacheBinding& binding, std::string* err) {
  if (!file_.Create(path, err, 0600)) return false;
  created_ = true;
  std::string header;
  AppendHeader(&header, {kCacheFormat, binding.program,
                         std::string_view(reinterpret_cast<const char*>(binding.rules.data()),
                                          binding.rules.size()),
                         binding.scan_path, binding.clean_path});
  Put(header);
  return true;
}

void CacheWriter::Add(std::string_view entry_record) {
  std::string_view dir, record;
  if (!SplitEntryRecord(entry_record, &dir, &record)) return;
  if (!in_segment_ || dir != dir_) {
    EndSegment();
    segment_start_ = offset_ + buf_.size();
    in_segment_ = true;
    dir_.assign(dir);
    std::string start;
    AppendSegmentStart(&start, dir);
    Put(start);
  }
  Put(record);
  ++records_;
}

void CacheWriter::EndSegment() {
  if (!in_segment_) return;
  index_.push_back({DirPathHash(dir_), segment_start_, offset_ + buf_.size() - segment_start_});
  in_segment_ = false;
}

void CacheWriter::Put(std::string_view bytes) {
  buf_.append(bytes);
  if (buf_.size() >= kPiece) Flush();
}

void CacheWriter::Flush() {
  sha_.Update(buf_);
  if (error_.empty() && created_) file_.Write(buf_, &error_);
  offset_ += buf_.size();
  buf_.clear();
}

bool CacheWriter::Commit(std::string* err) {
  EndSegment();
  std::sort(index_.begin(), index_.end(), [](const CacheIndexEntry& a, const CacheIndexEntry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset;
  });
  const uint64_t index_at = offset_ + buf_.size();
  std::string piece;
  for (const CacheIndexEntry& e : index_) {
    AppendIndexEntry(&piece, e);
    if (piece.size() >= kPiece) {
      Put(piece);
      piece.clear();
    }
  }
  AppendFooter(&piece, {records_, index_at, index_.size()});
  Put(piece);
  Flush();
  base::BlobId sum;
  if (!sha_.Final(&sum) && error_.empty()) error_ = "sha1: final failed";
  if (error_.empty()) {
    file_.Write(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()), &error_);
  }
  if (error_.empty()) file_.Commit(&error_);
  if (!error_.empty()) {
    *err = error_;
    return false;
  }
  return true;
}

}  // namespace tessary::business_cus
