// Comparing two reports: by path when both list paths, by id otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report_tool/report.h"

namespace tessary::report_tool {

/// One difference between two detailed reports.
struct PathChange {
  enum class Kind { kAdded, kRemoved, kChanged, kRenamed };
  Kind kind;
  /// The path for kAdded, kRemoved and kChanged; the old path for kRenamed.
  std::string_view path;
  /// kRenamed: the new path.
  std::string_view new_path;
  /// The id before (kRemoved, kChanged, kRenamed) and after (kAdded,
  /// kChanged, kRenamed; the same as old_id for kRenamed).
  base::BlobId old_id{};
  base::BlobId new_id{};
};

/// The result of comparing two reports. Views point into the reports.
struct DiffResult {
  /// Whether both reports list paths: then `changes` holds the result,
  /// otherwise `added_ids` and `removed_ids`.
  bool by_path = false;
  /// Sorted by `path` in path order (ComparePaths; a rename by its old
  /// path); the changes of one path in the order of its entries.
  std::vector<PathChange> changes;
  /// Ids in NEW and not in OLD, and the other way round, each once, sorted.
  std::vector<base::BlobId> added_ids;
  std::vector<base::BlobId> removed_ids;

  bool empty() const { return changes.empty() && added_ids.empty() && removed_ids.empty(); }
};

/// Compares OLD and NEW. When neither is brief (a report with no entries
/// counts as detailed here), paths are matched: a path only in NEW is added,
/// only in OLD removed, in both with another id changed. A path may stand
/// more than once (tessary writes each byte of a name that is not valid
/// UTF-8 as U+FFFD, so two names can give one path): its entries are paired
/// in report order, the k-th in OLD with the k-th in NEW, each pair compared
/// by id, and those left over on the side with more are removed or added.
/// A removed and an added entry are one rename instead when their id is that
/// of exactly one removed and exactly one added entry. Created times are not
/// compared. Otherwise the sets of ids are compared.
DiffResult Diff(const Report& old_report, const Report& new_report);

/// The result as lines for a person: for paths, "A\tPATH", "D\tPATH",
/// "M\tPATH\tOLD..NEW" and "R\tOLD_PATH\tNEW_PATH"; for ids, "A\tID" and
/// "D\tID" in id order. A path with a control character (C0, DEL or C1), a
/// bidirectional override or isolate (U+202A to U+202E, U+2066 to U+2069),
/// a double quote or a backslash is written in double quotes with escapes
/// (base::Quote).
std::string FormatText(const DiffResult& d);

/// The result as one JSON document, two-space indented, with a final line
/// feed. For paths: {"added": [{"hashcode", "path"}], "changed": [{"new",
/// "old", "path"}], "removed": [{"hashcode", "path"}], "renamed":
/// [{"hashcode", "new_path", "old_path"}]}; for ids: {"added": [ID],
/// "removed": [ID]}. Every member is there, an empty array when nothing.
std::string FormatJson(const DiffResult& d);

}  // namespace tessary::report_tool
