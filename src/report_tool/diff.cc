#include "report_tool/diff.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "report_tool/diff_moves.h"

namespace tessary::report_tool {
namespace {

// The ids of `r`, each once, sorted.
std::vector<base::BlobId> IdSet(const Report& r) {
  // A copy is sorted, because a position in `r.ids` is the entry index that the id shares with its
  // path.
  std::vector<base::BlobId> ids = r.ids;
  std::sort(ids.begin(), ids.end(), IdLess);
  // std::unique removes only neighbours that are equal, so the sort has to come first.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

DiffResult Diff(const Report& old_report, const Report& new_report, const DiffOptions& options) {
  DiffResult result;
  using Kind = Report::Kind;
  // One brief report is enough to fall back to ids, and any maps then go unused.
  if (old_report.kind == Kind::kBrief || new_report.kind == Kind::kBrief) {
    const std::vector<base::BlobId> old_ids = IdSet(old_report);
    const std::vector<base::BlobId> new_ids = IdSet(new_report);
    // std::set_difference needs both ranges sorted by the comparison it is given, which IdSet
    // provides. Swapping the two ranges gives the removed ids.
    std::set_difference(new_ids.begin(), new_ids.end(), old_ids.begin(), old_ids.end(),
                        std::back_inserter(result.added_ids), IdLess);
    std::set_difference(old_ids.begin(), old_ids.end(), new_ids.begin(), new_ids.end(),
                        std::back_inserter(result.removed_ids), IdLess);
    return result;
  }
  result.by_path = true;
  const OldPaths old_paths(old_report, options.maps);
  const std::vector<uint32_t> old_order = old_paths.Order();
  const std::vector<uint32_t> new_order = IndicesByPath(new_report);
  // Entries with one path are in report order in both (the sorts keep
  // ties so), and the merge pairs them one by one: the k-th in OLD with the
  // k-th in NEW. The entries of a path left over on one side come out as
  // removed or added.
  size_t i = 0, j = 0;
  while (i < old_order.size() || j < new_order.size()) {
    PathChange c{};
    // A side that has run out counts as greater, so the other side's entries are drained; testing
    // for that first also keeps the indexing in range. With OLD holding p twice and NEW once, the
    // first two are paired and the second p of OLD comes out as removed.
    const int order = i == old_order.size()   ? 1
                      : j == new_order.size() ? -1
                                              : ComparePaths(old_paths[old_order[i]],
                                                             new_report.Path(new_order[j]));
    if (order < 0) {
      c.kind = PathChange::Kind::kRemoved;
      // Taken from the report and not from `old_paths`, which ends with this function while the
      // view lives on in the result.
      c.path = old_report.Path(old_order[i]);
      c.old_id = old_report.ids[old_order[i]];
      c.entry = old_order[i];
      ++i;
    } else if (order > 0) {
      c.kind = PathChange::Kind::kAdded;
      c.path = new_report.Path(new_order[j]);
      c.new_id = new_report.ids[new_order[j]];
      c.entry = new_order[j];
      ++j;
    } else {
      const base::BlobId& a = old_report.ids[old_order[i]];
      const base::BlobId& b = new_report.ids[new_order[j]];
      c.kind = PathChange::Kind::kChanged;
      c.path = old_report.Path(old_order[i]);
      // The two texts differ here only through a map; the formatters take an empty new_path to
      // mean that there is one path to show.
      if (const std::string_view to = new_report.Path(new_order[j]); to != c.path) c.new_path = to;
      c.old_id = a;
      c.new_id = b;
      c.entry = old_order[i];
      ++i;
      ++j;
      // Unchanged entries are left out, but only after both indices have moved on; skipping
      // earlier would repeat the same pair forever.
      if (a == b) continue;
    }
    result.changes.push_back(c);
  }
  // The order matters: FindFolderMoves learns from the renames found here and pairs only what they
  // leave over.
  FindRenames(&result.changes);
  FindFolderMoves(&result.changes, old_paths);
  return result;
}

}  // namespace tessary::report_tool
