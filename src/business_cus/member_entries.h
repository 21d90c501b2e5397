// With -archives, what a worker found inside an archive: the entries of
// its selected members and the skipped lines of what could not be read,
// each under an order key that extends the archive's own, so that they
// follow the archive's entry, in archive order, and precede the next file's.
//
// A member's path in the report is its archive's, then "//", then its path
// in the notation below the archive (ArchiveSink::Selected):
// "a.deb//usr/bin/ls", nested "a.tar//b.zip//lib/x.so". No file-system path the report holds has
// an empty name, nor has a member's, so "//" stands exactly where an archive
// ends and no name can fake a member. An archive that is the scan path is
// the tree: its members are named by their notation alone ("usr/bin/ls").
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/blob_id.h"
#include "business_cus/archive_scan.h"
#include "business_cus/file_digests.h"
#include "business_cus/worker_state.h"

namespace tessary::business_cus {

/// The path of the member `member` (its notation below the archive) of the
/// archive at `archive`, relative to the scan path ("." for the scan path
/// itself).
std::string MemberPath(std::string_view archive, std::string_view member);

class MemberEntries : public ArchiveSink {
 public:
  /// For the archive `path`, as the scan names it, whose order key is `key`,
  /// in a scan of `scan_path` with a `brief` report; what is found goes to
  /// what `w` found, and from time to time on to the writer of the report
  /// (Scheduler::Progress), so that an archive of many members is not held
  /// whole.
  MemberEntries(bool brief, std::string_view scan_path, std::string path, std::string key,
                WorkerState* w);

  void Selected(std::string_view path, time_t mtime, const base::BlobId& id,
                const FileDigests* digests) override;
  /// Noted as a file that could not be read: "PATH//MEMBER: REASON", or
  /// "PATH: REASON" for the archive itself.
  void Skipped(std::string_view path, std::string_view reason) override;

  /// How many members and skips came.
  uint64_t count() const { return uint64_t{next_} + full_; }

 private:
  bool Room();
  void HandOnWhenBig();

  const bool brief_;
  const std::string path_;
  const std::string key_;
  std::string file_path_;  // the archive's path in the report
  WorkerState* const w_;
  uint32_t next_ = 0;  // the position below the archive's key of the next found
  bool full_ = false;  // no position is left
  std::string member_path_;
};

}  // namespace tessary::business_cus
