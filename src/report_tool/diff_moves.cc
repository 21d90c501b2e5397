#include "report_tool/diff_moves.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path.h"

namespace tessary::report_tool {
namespace {

// Removes the changes marked in `drop`, keeping the order of the others.
void Drop(const std::vector<bool>& drop, std::vector<PathChange>* changes) {
  size_t w = 0;
  for (size_t i = 0; i < changes->size(); ++i) {
    if (!drop[i]) (*changes)[w++] = (*changes)[i];
  }
  changes->resize(w);
}

// The folders of report paths are base::Dir's: "." is the top, which no
// report path has as a part.
constexpr std::string_view kTop = ".";

// `path` below `folder` moved below `to`.
std::string Moved(std::string_view path, std::string_view folder, std::string_view to) {
  const std::string_view rest = folder == kTop ? path : path.substr(folder.size() + 1);
  std::string out;
  if (to != kTop) out.append(to).push_back('/');
  out.append(rest);
  return out;
}

}  // namespace

void FindRenames(std::vector<PathChange>* changes) {
  std::vector<uint32_t> removed, added;  // indices into *changes
  for (size_t i = 0; i < changes->size(); ++i) {
    const PathChange& c = (*changes)[i];
    if (c.kind == PathChange::Kind::kRemoved) removed.push_back(static_cast<uint32_t>(i));
    if (c.kind == PathChange::Kind::kAdded) added.push_back(static_cast<uint32_t>(i));
  }
  if (removed.empty() || added.empty()) return;
  const auto by_old = [changes](uint32_t a, uint32_t b) {
    return IdLess((*changes)[a].old_id, (*changes)[b].old_id);
  };
  const auto by_new = [changes](uint32_t a, uint32_t b) {
    return IdLess((*changes)[a].new_id, (*changes)[b].new_id);
  };
  std::sort(removed.begin(), removed.end(), by_old);
  std::sort(added.begin(), added.end(), by_new);
  std::vector<bool> drop(changes->size(), false);
  bool any = false;
  size_t r = 0, a = 0;
  while (r < removed.size() && a < added.size()) {
    const base::BlobId& rid = (*changes)[removed[r]].old_id;
    const base::BlobId& aid = (*changes)[added[a]].new_id;
    if (IdLess(rid, aid)) {
      ++r;
      continue;
    }
    if (IdLess(aid, rid)) {
      ++a;
      continue;
    }
    // The same id: count it on each side.
    size_t r_end = r + 1, a_end = a + 1;
    while (r_end < removed.size() && (*changes)[removed[r_end]].old_id == rid) ++r_end;
    while (a_end < added.size() && (*changes)[added[a_end]].new_id == rid) ++a_end;
    if (r_end - r == 1 && a_end - a == 1) {
      PathChange& c = (*changes)[removed[r]];
      c.kind = PathChange::Kind::kRenamed;
      c.new_path = (*changes)[added[a]].path;
      c.new_id = rid;
      drop[added[a]] = true;
      any = true;
    }
    r = r_end;
    a = a_end;
  }
  if (any) Drop(drop, changes);
}

void FindFolderMoves(std::vector<PathChange>* changes, const OldPaths& old_paths) {
  using Kind = PathChange::Kind;
  std::vector<std::pair<std::string_view, std::string_view>> moves;  // from, to
  std::vector<uint32_t> removed, added;  // indices into *changes
  for (size_t i = 0; i < changes->size(); ++i) {
    const PathChange& c = (*changes)[i];
    if (c.kind == Kind::kRemoved) removed.push_back(static_cast<uint32_t>(i));
    if (c.kind == Kind::kAdded) added.push_back(static_cast<uint32_t>(i));
    if (c.kind != Kind::kRenamed) continue;
    const std::string_view from = old_paths[c.entry];
    if (base::Base(from) == base::Base(c.new_path) &&
        base::Dir(from) != base::Dir(c.new_path)) {
      moves.emplace_back(base::Dir(from), base::Dir(c.new_path));
    }
  }
  if (moves.empty() || removed.empty() || added.empty()) return;
  std::sort(moves.begin(), moves.end());
  moves.erase(std::unique(moves.begin(), moves.end()), moves.end());
  std::sort(added.begin(), added.end(), [changes](uint32_t a, uint32_t b) {
    return (*changes)[a].path < (*changes)[b].path;
  });
  // For each removed entry its candidate (when it has exactly one), and
  // for each added entry how many removed entries have it as a candidate.
  constexpr uint32_t kNone = UINT32_MAX, kMany = UINT32_MAX - 1;
  std::vector<uint32_t> candidate(removed.size(), kNone);
  std::vector<uint32_t> wanted(added.size(), 0);
  for (size_t r = 0; r < removed.size(); ++r) {
    const std::string_view path = old_paths[(*changes)[removed[r]].entry];
    // The nearest folder, the entry's own or one above it, that moved.
    std::string_view folder = base::Dir(path);
    auto first = moves.end(), last = moves.end();
    for (;;) {
      first = std::lower_bound(moves.begin(), moves.end(), folder,
                               [](const auto& m, std::string_view f) { return m.first < f; });
      last = first;
      while (last != moves.end() && last->first == folder) ++last;
      if (first != last || folder == kTop) break;
      folder = base::Dir(folder);
    }
    for (auto m = first; m != last; ++m) {
      const std::string target = Moved(path, folder, m->second);
      auto a = std::lower_bound(added.begin(), added.end(), target,
                                [changes](uint32_t i, const std::string& t) {
                                  return (*changes)[i].path < t;
                                });
      for (; a != added.end() && (*changes)[*a].path == target; ++a) {
        candidate[r] = candidate[r] == kNone ? static_cast<uint32_t>(a - added.begin()) : kMany;
        ++wanted[static_cast<size_t>(a - added.begin())];
      }
    }
  }
  std::vector<bool> drop(changes->size(), false);
  bool any = false;
  for (size_t r = 0; r < removed.size(); ++r) {
    if (candidate[r] == kNone || candidate[r] == kMany || wanted[candidate[r]] != 1) continue;
    PathChange& c = (*changes)[removed[r]];
    const PathChange& a = (*changes)[added[candidate[r]]];
    c.kind = c.old_id == a.new_id ? Kind::kRenamed : Kind::kRenamedChanged;
    c.new_path = a.path;
    c.new_id = a.new_id;
    drop[added[candidate[r]]] = true;
    any = true;
  }
  if (any) Drop(drop, changes);
}

}  // namespace tessary::report_tool
