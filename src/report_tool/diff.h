// Comparing two reports: by path when both list paths, by id otherwise.
#pragma once

#include <vector>

#include "report_tool/diff_result.h"
#include "report_tool/path_map.h"
#include "report_tool/report.h"

namespace tessary::report_tool {

/// What Diff does besides comparing.
struct DiffOptions {
  /// Applied to each path of the old report: the map with the longest
  /// `from` that is the path or a folder above it, if any.
  std::vector<PathMap> maps;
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
/// so be paired with. An archive is a folder of its members here, A//N in
/// A, and a renamed archive moves them, A//X to B//X. A rename of A//M to
/// B//M, one member path M in each, renames the archive A to B, which
/// teaches as a rename does; a removed A and an added B are then one move
/// too, under the same condition, before any move of a folder above them.
DiffResult Diff(const Report& old_report, const Report& new_report,
                const DiffOptions& options = {});

}  // namespace tessary::report_tool
