#include "report_tool/diff_moves.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report_tool/report_path.h"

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

// What the rename of `from` to `to` teaches of what else moved, as (old,
// new) pairs of the prefixes of the paths below each folder or archive
// that moved, each ending in its separator ("" for the top): a rename that
// keeps the file's name moves its folder or archive, and a renamed archive
// moves its members. A member renamed to the same member path inside
// another archive renames that archive, which teaches in turn and is
// itself a pair, of the two archives' paths.
void LearnMoves(std::string_view from, std::string_view to,
                std::vector<std::pair<std::string, std::string>>* moves) {
  for (bool member = false;; member = true) {
    if (member) moves->emplace_back(from, to);
    moves->emplace_back(std::string(from) + std::string(kMemberSeparator),
                        std::string(to) + std::string(kMemberSeparator));
    if (LastName(from) == LastName(to) && ParentPrefix(from) != ParentPrefix(to)) {
      moves->emplace_back(ParentPrefix(from), ParentPrefix(to));
    }
    const size_t a = from.rfind(kMemberSeparator), b = to.rfind(kMemberSeparator);
    if (a == std::string_view::npos || b == std::string_view::npos ||
        from.substr(a) != to.substr(b)) {
      return;
    }
    from = from.substr(0, a);
    to = to.substr(0, b);
  }
}

// The prefix of the folder or archive that holds what `prefix`, a path or
// a prefix as above, names: "" at the top.
std::string_view PrefixAbove(std::string_view prefix) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  return ParentPrefix(prefix);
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
  std::vector<uint32_t> removed, added;  // indices into *changes
  for (size_t i = 0; i < changes->size(); ++i) {
    const Kind kind = (*changes)[i].kind;
    if (kind == Kind::kRemoved) removed.push_back(static_cast<uint32_t>(i));
    if (kind == Kind::kAdded) added.push_back(static_cast<uint32_t>(i));
  }
  if (removed.empty() || added.empty()) return;
  std::vector<std::pair<std::string, std::string>> moves;  // from, to
  for (const PathChange& c : *changes) {
    if (c.kind == Kind::kRenamed) LearnMoves(old_paths[c.entry], c.new_path, &moves);
  }
  if (moves.empty()) return;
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
    // The entry itself when it is an archive that moved, else the nearest
    // folder or archive that moved, its own or one above it: no path ends
    // in a separator, so the two are never taken for each other.
    std::string_view folder = path;
    auto first = moves.end(), last = moves.end();
    for (;;) {
      first = std::lower_bound(moves.begin(), moves.end(), folder,
                               [](const auto& m, std::string_view f) { return m.first < f; });
      last = first;
      while (last != moves.end() && last->first == folder) ++last;
      if (first != last || folder.empty()) break;
      folder = PrefixAbove(folder);
    }
    for (auto m = first; m != last; ++m) {
      const std::string target = m->second + std::string(path.substr(folder.size()));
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
