// Comparing two reports: by path when both list paths, by id otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report_tool/report.h"

namespace tessary::report_tool {

/// A rewrite of the old report's paths before they are compared: `from`
/// (whole names: a folder and everything below it, or a file) becomes `to`.
struct PathMap {
  std::string from;
  std::string to;
};

/// Parses the value of --map, "OLD=NEW" split at the first '=', and adds it
/// to `maps`. Each side is a path as reports write it: names joined by
/// single slashes, none empty, "." or "..", not starting with '/'; slashes
/// at the end are dropped. An OLD already in `maps` with another NEW is
/// refused; the same map again changes nothing. On failure returns false
/// with `*err` naming the value and what is wrong with it, on one line.
bool AddPathMap(std::string_view text, std::vector<PathMap>* maps, std::string* err);

/// What Diff does besides comparing.
struct DiffOptions {
  /// Applied to each path of the old report: the map with the longest
  /// `from` that is the path or a folder above it, if any.
  std::vector<PathMap> maps;
};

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
///
/// The old report's paths are rewritten by `options.maps` before they are
/// compared, so an entry whose path a map made the new path is the same
/// file: a change when the ids differ, nothing otherwise.
///
/// The renames teach which folders moved: a rename that keeps the file's
/// name moves its folder F to the new file's folder G, and so every folder
/// F/X to G/X. A removed entry F/N (its folder F as the maps rewrote it)
/// and an added entry G/N with the same name N are then one move, a
/// kRenamedChanged or, when the ids are the same, a kRenamed, when one of
/// the moves learnt for the nearest of F and the folders above it that has
/// any takes F to G, and each of the two is the only entry the other could
/// so be paired with.
DiffResult Diff(const Report& old_report, const Report& new_report,
                const DiffOptions& options = {});

/// The result as lines for a person: for paths, "A\tPATH", "D\tPATH",
/// "M\tPATH\tOLD..NEW" (with a map, "M\tOLD_PATH\tNEW_PATH\tOLD..NEW" when
/// the paths differ), "R\tOLD_PATH\tNEW_PATH" and
/// "RM\tOLD_PATH\tNEW_PATH\tOLD..NEW"; for ids, "A\tID" and "D\tID" in id
/// order. `long_ids` adds "\tID" to the A, D and R lines of paths, so that
/// every line has its ids last. A path with a control character (C0, DEL or
/// C1), a bidirectional override or isolate (U+202A to U+202E, U+2066 to
/// U+2069), a double quote or a backslash is written in double quotes with
/// escapes (base::Quote).
std::string FormatText(const DiffResult& d, bool long_ids = false);

/// The result as one JSON document, two-space indented, with a final line
/// feed. For paths: {"added": [{"hashcode", "path"}], "changed": [{"new",
/// "new_path" (only when a map made the paths differ), "old", "path"}],
/// "removed": [{"hashcode", "path"}], "renamed": [{"hashcode", "new_path",
/// "old_path"}], "renamed_changed": [{"new", "new_path", "old",
/// "old_path"}]}; for ids: {"added": [ID], "removed": [ID]}. Every member is
/// there, an empty array when nothing, but for "renamed_changed", which is
/// there only when it has something.
std::string FormatJson(const DiffResult& d);

/// How many changes of each kind, a line each, in the order "A", "D", "M",
/// "R", "RM": "A\tCOUNT\tadded", "D\tCOUNT\tremoved", "M\tCOUNT\tchanged",
/// "R\tCOUNT\trenamed", "RM\tCOUNT\tmoved and changed"; for ids the A and D
/// lines only.
std::string FormatStat(const DiffResult& d);

/// The counts as one JSON document with FormatJson's members: {"added": N,
/// "changed": N, "removed": N, "renamed": N, "renamed_changed": N}, for ids
/// {"added": N, "removed": N}.
std::string FormatStatJson(const DiffResult& d);

/// A note for standard error, without the program's name or a line feed,
/// when the comparison loses something the command asked for, else empty:
/// one report is brief and the other detailed, so that only ids are
/// compared, or maps were given (`maps`) and a report is brief. `old_name`
/// and `new_name` name the reports in it.
std::string IdsOnlyNote(const Report& old_report, const Report& new_report,
                        std::string_view old_name, std::string_view new_name, bool maps);

}  // namespace tessary::report_tool
