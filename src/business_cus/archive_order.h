// The order in which an archive's scan hands out what it finds: a nested
// archive's own entry before the entries of its members, although its id
// is known only once all of it is read, after them.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/blob_id.h"
#include "business_cus/archive_scan.h"
#include "business_cus/file_digests.h"

namespace tessary::business_cus {

/// An entry, or a skip when `reason` is not empty, as ArchiveSink takes it.
struct ArchiveRecord {
  std::string path;
  std::string reason;
  time_t mtime = 0;
  base::BlobId id{};
  std::optional<FileDigests> digests;
};

/// Hands what it is given on to a sink. While a nested archive that is an
/// entry is read from its archive's stream, what its members give is held
/// (Hold) and handed on after the archive's own entry (Release). Held
/// records cost memory: past `held_max` bytes, all that is held is handed
/// on at once, and the entries of the archives that held it come after
/// their members.
class ArchiveOrder {
 public:
  ArchiveOrder(ArchiveSink* sink, size_t held_max) : sink_(sink), held_max_(held_max) {}

  void Selected(std::string_view path, time_t mtime, const base::BlobId& id,
                const FileDigests* digests);
  void Skipped(std::string_view path, std::string_view reason);
  /// Holds what comes from now on, inside the holds begun before.
  void Hold() { holds_.emplace_back(); }
  /// Ends the last Hold: `first`, when given, then what it held.
  void Release(const ArchiveRecord* first);

 private:
  struct Held {
    std::vector<ArchiveRecord> records;
    size_t bytes = 0;
    bool passed = false;  // handed on at once
  };

  // Holds handed on at once are the outermost ones.
  bool Holding() const { return !holds_.empty() && !holds_.back().passed; }
  void Put(ArchiveRecord r);
  void Send(const ArchiveRecord& r);

  ArchiveSink* sink_;
  size_t held_max_;
  std::vector<Held> holds_;
  size_t held_bytes_ = 0;
};

}  // namespace tessary::business_cus
