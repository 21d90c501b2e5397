// What comparing two reports finds: the changes of paths, or the ids that
// one of them has and the other has not.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/blob_id.h"

namespace tessary::report_tool {

/// One difference between two detailed reports.
struct PathChange {
  enum class Kind { kAdded, kRemoved, kChanged, kRenamed, kRenamedChanged };
  Kind kind;
  /// The path in the new report for kAdded; for the others the path in the
  /// old report, as it is there (not as a map rewrote it).
  std::string_view path;
  /// kRenamed and kRenamedChanged: the path in the new report. kChanged:
  /// the path in the new report when a map made the two differ, else empty.
  std::string_view new_path;
  /// The id before (kRemoved, kChanged, kRenamed, kRenamedChanged) and after
  /// (kAdded, kChanged, kRenamed, kRenamedChanged; the same as old_id for
  /// kRenamed).
  base::BlobId old_id{};
  base::BlobId new_id{};
  /// The entry's index in the old report (the new one for kAdded).
  uint32_t entry = 0;
};

/// The result of comparing two reports. Views point into the reports.
struct DiffResult {
  /// Whether both reports list paths: then `changes` holds the result,
  /// otherwise `added_ids` and `removed_ids`.
  bool by_path = false;
  /// Sorted in path order (ComparePaths) by the path compared: the new
  /// report's path for kAdded, else the old report's path as the maps
  /// rewrote it (a rename by its old path); the changes of one path in the
  /// order of its entries.
  std::vector<PathChange> changes;
  /// Ids in NEW and not in OLD, and the other way round, each once, sorted.
  std::vector<base::BlobId> added_ids;
  std::vector<base::BlobId> removed_ids;

  bool empty() const { return changes.empty() && added_ids.empty() && removed_ids.empty(); }
};

/// The order of a result's ids: byte by byte.
inline bool IdLess(const base::BlobId& a, const base::BlobId& b) {
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

/// How many of the changes in `d` are of `kind`.
inline size_t CountChanges(const DiffResult& d, PathChange::Kind kind) {
  return static_cast<size_t>(std::count_if(d.changes.begin(), d.changes.end(),
                                           [kind](const PathChange& c) { return c.kind == kind; }));
}

}  // namespace tessary::report_tool
