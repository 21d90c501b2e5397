// The scan cache's bytes, struct by struct, and their one codec. Integers
// and strings are as base/byte_codec.h writes them: u32 and u64 fixed-size
// little-endian, varint, svarint (signed, zigzag) and bytes (a varint count
// and the bytes).
//
//   File        Header, then Segment... in list order, Index, Footer, Trailer
//
//   Header      magic       8 bytes  kCacheMagic
//               format      u32      kCacheFormat
//               program     bytes    "tessary VERSION (TOOL_VERSION)"
//               rules       bytes    20: the digest of the selection rules
//               scan_path   bytes    as given
//               clean_path  bytes    base::Clean of it
//
//   Segment     dir         bytes    the directory's path below the scan
//                                    path, empty for the scan path itself
//               records     Record... of files of that directory, by name;
//                                    a directory whose files are interrupted
//                                    by a subdirectory's has a segment for
//                                    each run
//
//   Record      name        bytes    not empty
//               flags       1 byte   kRecordSelected, with kRecordDigests
//                                    or not, or 0
//               dev         varint
//               ino         varint
//               size        varint   at most INT64_MAX
//               mtime_sec   svarint
//               mtime_nsec  varint   below 10^9
//               ctime_diff  svarint  ctime_sec - mtime_sec, modulo 2^64:
//                                    the change time is mostly near the
//                                    modification time
//               ctime_nsec  varint   below 10^9
//               id          20 bytes the blob id; only when selected
//               digests     100 bytes only with kRecordDigests: the file's
//                                    FileDigests but its size, which is the
//                                    record's: gitoid_sha256 (32), sha256
//                                    (32), sha1 (20), md5 (16)
//
//   Index       IndexEntry... one per segment, by hash, then by offset
//   IndexEntry  hash        u64      DirPathHash(dir)
//               offset      u64      where the segment starts in the file
//               length      u64      its bytes, dir included
//
//   Footer      records     u64      how many records the segments hold
//               index_at    u64      where the index starts
//               segments    u64      how many entries the index has
//               end_magic   8 bytes  kCacheEndMagic
//
//   Trailer     sha1        20 bytes of every byte before it
//
// Not in the file, an EntryRecord is what a worker hands on with a file's
// entry for the new cache, through the reorder window and its spill file,
// to the writer, which splits it again into a segment's dir and a record:
//
//   EntryRecord dir         bytes    as in Segment
//               record      Record
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/blob_id.h"
#include "base/byte_codec.h"
#include "business_cus/cached_status.h"
#include "business_cus/file_digests.h"

namespace tessary::business_cus {

/// The file's first and last bytes before its trailer.
inline constexpr char kCacheMagic[8] = {'\x89', 'T', 'S', 'C', '\r', '\n', '\x1a', '\n'};
inline constexpr char kCacheEndMagic[8] = {'\x89', 'T', 'S', 'C', 'E', 'N', 'D', '\n'};
/// The version of the layout. 2: records are kept only of files written
/// back first (ReadyForRecord); those of format 1 may hold content changed
/// through a mapping since. 3: a selected file's record may carry its
/// digests.
inline constexpr uint32_t kCacheFormat = 3;
inline constexpr unsigned char kRecordSelected = 1;
inline constexpr unsigned char kRecordDigests = 2;
inline constexpr size_t kCacheIndexEntrySize = 8 + 8 + 8;
inline constexpr size_t kCacheFooterSize = 8 + 8 + 8 + sizeof kCacheEndMagic;
inline constexpr size_t kCacheTrailerSize = 20;

/// One file's record: its name in its directory, its status, and whether it
/// was selected, with its blob id and, when the scan that made the record
/// had -digests, its digests (their size is the status's).
struct CacheRecord {
  std::string_view name;
  CachedStatus status;
  bool selected = false;
  base::BlobId id{};
  bool has_digests = false;
  FileDigests digests{};
};

/// Appends the encoding of `r` to `out`.
void AppendRecord(std::string* out, const CacheRecord& r);

/// Reads the record at the start of `*in` and moves `*in` past it; false
/// when what is there is not a whole record.
bool ReadRecord(std::string_view* in, CacheRecord* r);

/// Appends the EntryRecord of a record of the directory `dir`: `record` as
/// AppendRecord made it, or `r`.
void AppendEntryRecord(std::string* out, std::string_view dir, std::string_view record);
void AppendEntryRecord(std::string* out, std::string_view dir, const CacheRecord& r);

/// The directory and the record's bytes of an EntryRecord; false when it
/// does not begin with a directory.
bool SplitEntryRecord(std::string_view entry, std::string_view* dir, std::string_view* record);

struct CacheHeader {
  uint32_t format = kCacheFormat;
  std::string_view program;
  std::string_view rules;
  std::string_view scan_path;
  std::string_view clean_path;
};

void AppendHeader(std::string* out, const CacheHeader& h);

/// Reads the header `*in` begins with; false when it is cut short or does
/// not begin with kCacheMagic. One of another format is read no further
/// than its format.
bool ReadHeader(base::ByteReader* in, CacheHeader* h);

/// Appends the start of a segment of the directory `dir`.
void AppendSegmentStart(std::string* out, std::string_view dir);

/// The directory of the segment `segment`, and its records' bytes in
/// `*records`; false when it does not begin with a directory.
bool SplitSegment(std::string_view segment, std::string_view* dir, std::string_view* records);

struct CacheIndexEntry {
  uint64_t hash;
  uint64_t offset;
  uint64_t length;
};

void AppendIndexEntry(std::string* out, const CacheIndexEntry& e);
bool ReadIndexEntry(base::ByteReader* in, CacheIndexEntry* e);

struct CacheFooter {
  uint64_t records;
  uint64_t index_at;
  uint64_t segments;
};

void AppendFooter(std::string* out, const CacheFooter& f);

/// Reads the footer that `in` is; false when it is not kCacheFooterSize
/// bytes ending in kCacheEndMagic.
bool ReadFooter(std::string_view in, CacheFooter* f);

/// The hash of a directory's path in the index: FNV-1a, the same for the
/// same path in every run and on every build. Paths may hash alike: a
/// segment is known by its dir.
uint64_t DirPathHash(std::string_view dir);

}  // namespace tessary::business_cus
