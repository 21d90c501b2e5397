// The scan cache (-cache FILE): what a scan learnt of each file it examined,
// kept for the next scan of the same tree, as git's index keeps each file's
// status beside its blob id. A file whose status is the one recorded
// (device, inode, size, modification and change times to the nanosecond, a
// regular file) is taken as it was: a file that was not selected is not
// opened at all, a selected one gets its recorded id without being read.
//
// A record is trusted only when it could not have been taken from a file
// that changed within the granularity of its time stamps: a file whose
// modification or change time is not kRacyMargin older than the moment its
// examination began is not recorded, and is examined again next time (git's
// "racily clean" entries). A change that restores the size and the
// modification time still moves the change time, which no one can set.
//
// The file, written in one pass as the report is, in list order:
//
//   header   magic, format version, the program's version, a digest of the
//            selection rules (CacheBinding), the scan path as given and
//            cleaned
//   segments one run of records of one directory each: the directory's
//            path below the scan path, then its records, by name; a
//            directory whose files are interrupted by a subdirectory's has
//            a segment for each run
//   index    a (hash of the directory's path, offset, length) per segment,
//            sorted, so that the walk reads a directory's records when it
//            reads the directory, and holds no more of the file than that
//   footer   the record count, where the index starts and its length
//   trailer  the SHA-1 of everything before it
//
// A record: the name, a flags byte (selected or not), the status in
// variable-length integers, and the blob id of a selected file. Anything
// wrong with the file (another format, program, set of rules or scan path, a
// checksum that does not match) has it ignored with one log line, and the
// scan examines every file; whoever may write it other than the user who
// runs the scan, and so could hide a changed binary, has it refused. A file
// that is not a tessary cache at all is never replaced: the scan does not
// start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "base/atomic_file.h"
#include "base/blob_id.h"
#include "base/file.h"
#include "business_cus/cache_binding.h"

namespace tessary::business_cus {

/// A record is kept only for a file whose modification and change times are
/// at least this many seconds older than the moment its examination began:
/// what file systems with the coarsest times (two seconds on FAT) keep, and
/// a little more for the clock's own steps.
inline constexpr int64_t kRacyMargin = 3;

/// The status by which a record is trusted.
struct CachedStatus {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t ctime_sec = 0;
  uint32_t mtime_nsec = 0;
  uint32_t ctime_nsec = 0;

  static CachedStatus Of(const struct stat& st);
  bool operator==(const CachedStatus&) const = default;
};

/// One file's record: its name in its directory, its status, and whether it
/// was selected, with its blob id.
struct CacheRecord {
  std::string_view name;
  CachedStatus status;
  bool selected = false;
  base::BlobId id{};
};

/// Appends the encoding of `r` to `out`.
void AppendRecord(std::string* out, const CacheRecord& r);

/// Reads the record at the start of `*in` and moves `*in` past it; false
/// when what is there is not a whole record.
bool ReadRecord(std::string_view* in, CacheRecord* r);

/// Whether a file whose status is `st`, examined from `seen` on (the time of
/// day before its status was taken), may be recorded: both its times are
/// kRacyMargin older than `seen`.
bool SettledBefore(const struct stat& st, const struct timespec& seen);

/// Readies the open file `fd`, whose status was taken and found settled, to
/// be recorded once it is read; false when it may not be recorded. A store
/// through a shared writable mapping changes a file without a write(2): the
/// kernel moves its times only at the first store after its pages were
/// written back, when the page is found write-protected. So its dirty pages
/// are written back first, here, and every later store moves the times that
/// the record holds. That holds only on file systems that move the times at
/// that fault (ext2/3/4, XFS, btrfs); on others (tmpfs, whose pages are
/// never written back, FUSE and network file systems, whose times the
/// server moves when it is sent the pages, overlays of any of these) no
/// record is kept, and the file is examined at every scan.
bool ReadyForRecord(int fd);

/// What a worker hands on for the new cache, in its entry of the found
/// entries: the directory's path below the scan path, then the record.
void AppendEntryRecord(std::string* out, std::string_view dir, std::string_view record);
/// The same, for a record made now.
void AppendEntryRecord(std::string* out, std::string_view dir, const CacheRecord& r);

/// The path of the directory `dir` (cleaned, as the walk names it) below the
/// scan path `root` (cleaned too): empty for the root itself.
std::string_view BelowRoot(std::string_view root, std::string_view dir);

/// The records of one directory from the earlier scan, matched with the
/// directory's entries when it was read. The walk marks the entries whose
/// status it found unchanged; the workers take those from their records.
struct DirRecords {
  std::string bytes;          // the directory's records, by name
  std::vector<uint32_t> at;   // per entry: 1 + where its record starts in `bytes`; 0: none
  std::vector<char> trusted;  // per entry: its status is the recorded one

  /// The records in `bytes` matched by name with `names`, a directory's
  /// entries sorted by name (`name(i)` for i below `count`).
  template <typename Names>
  void Match(const Names& names, size_t count);

  /// Whether entry `i` has a record whose status is `st`.
  bool Matches(size_t i, const struct stat& st) const;

  /// The record of entry `i`, with its bytes in `*bytes`; false when it has
  /// none.
  bool Record(size_t i, CacheRecord* r, std::string_view* bytes) const;
};

/// The cache of an earlier scan, open to be read as the walk goes.
class ScanCache {
 public:
  enum class State {
    kMissing,  // no file there yet
    kUsable,   // read and checked
    kIgnored,  // not of this scan or damaged: the scan examines every file
    kRefused,  // others may write it: neither read nor replaced
    kForeign,  // not a tessary cache: neither read nor replaced, no scan
  };

  /// Opens the cache at `path` and checks it whole against `want`. For
  /// kIgnored, kRefused and kForeign, `*why` says why, for a log line.
  State Open(const std::string& path, const CacheBinding& want, std::string* why);

  /// Appends the records of the directory `dir` (its path below the scan
  /// path) to `*out`; false when there are none.
  bool Records(std::string_view dir, std::string* out) const;

  struct Segment {
    uint64_t hash;
    uint64_t offset;
    uint64_t length;
  };

 private:
  State Check(const std::string& path, const CacheBinding& want, std::string* why);

  base::File file_;
  std::vector<Segment> index_;
};

/// Whether the cache open as `fd` may be used by the user who runs the scan:
/// a regular file that no one else may write. False with the reason. Who
/// may change the way to it is for the run to look at before the scan
/// (base::TrustedDirectory).
bool CacheFileSafe(int fd, std::string* why);

/// The new cache, written as the report is: records come in list order and
/// are put in segments; Commit puts the file in place.
class CacheWriter {
 public:
  CacheWriter();
  ~CacheWriter();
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

  /// SHA-1 over bytes given a piece at a time.
  struct Sha1;

 private:
  void Put(std::string_view bytes);
  void Flush();
  void EndSegment();

  std::unique_ptr<Sha1> sha_;
  base::AtomicFile file_;
  bool created_ = false;
  std::string buf_;
  uint64_t offset_ = 0;  // of what `buf_` begins with
  std::string dir_;      // the directory of the segment being written
  bool in_segment_ = false;
  uint64_t segment_start_ = 0;
  uint64_t records_ = 0;
  std::vector<ScanCache::Segment> index_;
  std::string error_;
};

template <typename Names>
void DirRecords::Match(const Names& names, size_t count) {
  at.assign(count, 0);
  trusted.assign(count, 0);
  if (bytes.size() >= UINT32_MAX) return;  // where a record starts must fit `at`
  std::string_view rest = bytes;
  size_t i = 0;
  while (!rest.empty() && i < count) {
    const size_t start = bytes.size() - rest.size();
    CacheRecord r;
    if (!ReadRecord(&rest, &r)) break;
    while (i < count && names.name(i) < r.name) ++i;
    if (i < count && names.name(i) == r.name) at[i] = static_cast<uint32_t>(start + 1);
  }
}

}  // namespace tessary::business_cus
