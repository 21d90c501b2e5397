#include "report_tool/diff.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/hex.h"
#include "base/path.h"
#include "json/writer.h"
#include "report_tool/shown_path.h"

namespace tessary::report_tool {
namespace {

bool IdLess(const base::BlobId& a, const base::BlobId& b) {
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// The ids of `r`, each once, sorted.
std::vector<base::BlobId> IdSet(const Report& r) {
  std::vector<base::BlobId> ids = r.ids;
  std::sort(ids.begin(), ids.end(), IdLess);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Removes the changes marked in `drop`, keeping the order of the others.
void Drop(const std::vector<bool>& drop, std::vector<PathChange>* changes) {
  size_t w = 0;
  for (size_t i = 0; i < changes->size(); ++i) {
    if (!drop[i]) (*changes)[w++] = (*changes)[i];
  }
  changes->resize(w);
}

// Marks as renames the removed and added paths whose id is that of exactly
// one removed and one added path, and drops the added ones so marked.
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

// Whether `prefix` is `path` or a folder above it.
bool IsAtOrAbove(std::string_view prefix, std::string_view path) {
  return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// The old report's paths as they are compared: rewritten by the maps.
class OldPaths {
 public:
  OldPaths(const Report& r, const std::vector<PathMap>& maps) : report_(r) {
    if (maps.empty()) return;
    // The rewritten paths go one after another into `rewritten_`, then
    // each entry gets a view of its path, rewritten or not.
    std::vector<std::pair<uint32_t, size_t>> ends;  // entry, end in rewritten_
    for (size_t i = 0; i < r.size(); ++i) {
      const std::string_view path = r.Path(i);
      const PathMap* best = nullptr;
      for (const PathMap& m : maps) {
        if (IsAtOrAbove(m.from, path) && (best == nullptr || m.from.size() > best->from.size())) {
          best = &m;
        }
      }
      if (best == nullptr) continue;
      rewritten_.append(best->to);
      rewritten_.append(path.substr(best->from.size()));
      ends.emplace_back(static_cast<uint32_t>(i), rewritten_.size());
    }
    if (ends.empty()) return;
    keys_.reserve(r.size());
    for (size_t i = 0; i < r.size(); ++i) keys_.push_back(r.Path(i));
    size_t begin = 0;
    for (const auto& [entry, end] : ends) {
      keys_[entry] = std::string_view(rewritten_).substr(begin, end - begin);
      begin = end;
    }
  }

  std::string_view operator[](size_t i) const { return keys_.empty() ? report_.Path(i) : keys_[i]; }

  // Entry indices in path order of the paths compared, ties by index.
  std::vector<uint32_t> Order() const {
    if (keys_.empty()) return IndicesByPath(report_);
    std::vector<uint32_t> order(keys_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
      return ComparePaths(keys_[a], keys_[b]) < 0;
    });
    return order;
  }

 private:
  const Report& report_;
  std::string rewritten_;
  std::vector<std::string_view> keys_;  // empty when no path is rewritten
};

// Pairs removed and added entries that a folder move explains (see Diff in
// diff.h): the moves are learnt from the renames that keep the file's name,
// and a pair is made only when each of the two has no other candidate.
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

std::string QuotedIfNeeded(std::string_view path) {
  std::string out;
  AppendShownPath(&out, path);
  return out;
}

size_t Count(const DiffResult& d, PathChange::Kind kind) {
  return static_cast<size_t>(std::count_if(d.changes.begin(), d.changes.end(),
                                           [kind](const PathChange& c) { return c.kind == kind; }));
}

// One kind's line of FormatStat and member of FormatStatJson.
struct StatLine {
  const char* letter;
  const char* word;
  const char* key;  // FormatJson's member
  size_t count;
};

std::vector<StatLine> StatLines(const DiffResult& d) {
  using Kind = PathChange::Kind;
  if (!d.by_path) {
    return {{"A", "added", "added", d.added_ids.size()},
            {"D", "removed", "removed", d.removed_ids.size()}};
  }
  return {{"A", "added", "added", Count(d, Kind::kAdded)},
          {"D", "removed", "removed", Count(d, Kind::kRemoved)},
          {"M", "changed", "changed", Count(d, Kind::kChanged)},
          {"R", "renamed", "renamed", Count(d, Kind::kRenamed)},
          {"RM", "moved and changed", "renamed_changed", Count(d, Kind::kRenamedChanged)}};
}

std::string_view TrimSlashes(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

DiffResult Diff(const Report& old_report, const Report& new_report, const DiffOptions& options) {
  DiffResult result;
  using Kind = Report::Kind;
  if (old_report.kind == Kind::kBrief || new_report.kind == Kind::kBrief) {
    const std::vector<base::BlobId> old_ids = IdSet(old_report);
    const std::vector<base::BlobId> new_ids = IdSet(new_report);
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
    const int order = i == old_order.size()   ? 1
                      : j == new_order.size() ? -1
                                              : ComparePaths(old_paths[old_order[i]],
                                                             new_report.Path(new_order[j]));
    if (order < 0) {
      c.kind = PathChange::Kind::kRemoved;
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
      if (const std::string_view to = new_report.Path(new_order[j]); to != c.path) c.new_path = to;
      c.old_id = a;
      c.new_id = b;
      c.entry = old_order[i];
      ++i;
      ++j;
      if (a == b) continue;
    }
    result.changes.push_back(c);
  }
  FindRenames(&result.changes);
  FindFolderMoves(&result.changes, old_paths);
  return result;
}

std::string FormatText(const DiffResult& d, bool long_ids) {
  std::string out;
  if (!d.by_path) {
    // Both lists are sorted: merge them into one in id order.
    size_t a = 0, r = 0;
    while (a < d.added_ids.size() || r < d.removed_ids.size()) {
      if (r == d.removed_ids.size() ||
          (a < d.added_ids.size() && IdLess(d.added_ids[a], d.removed_ids[r]))) {
        out.append("A\t");
        base::AppendHex(&out, d.added_ids[a++]);
      } else {
        out.append("D\t");
        base::AppendHex(&out, d.removed_ids[r++]);
      }
      out.push_back('\n');
    }
    return out;
  }
  const auto id = [&out](const base::BlobId& one) {
    out.push_back('\t');
    base::AppendHex(&out, one);
  };
  const auto ids = [&out](const PathChange& c) {
    out.push_back('\t');
    base::AppendHex(&out, c.old_id);
    out.append("..");
    base::AppendHex(&out, c.new_id);
  };
  for (const PathChange& c : d.changes) {
    switch (c.kind) {
      case PathChange::Kind::kAdded:
        out.append("A\t");
        AppendShownPath(&out, c.path);
        if (long_ids) id(c.new_id);
        break;
      case PathChange::Kind::kRemoved:
        out.append("D\t");
        AppendShownPath(&out, c.path);
        if (long_ids) id(c.old_id);
        break;
      case PathChange::Kind::kChanged:
        out.append("M\t");
        AppendShownPath(&out, c.path);
        if (!c.new_path.empty()) {
          out.push_back('\t');
          AppendShownPath(&out, c.new_path);
        }
        ids(c);
        break;
      case PathChange::Kind::kRenamed:
        out.append("R\t");
        AppendShownPath(&out, c.path);
        out.push_back('\t');
        AppendShownPath(&out, c.new_path);
        if (long_ids) id(c.old_id);
        break;
      case PathChange::Kind::kRenamedChanged:
        out.append("RM\t");
        AppendShownPath(&out, c.path);
        out.push_back('\t');
        AppendShownPath(&out, c.new_path);
        ids(c);
        break;
    }
    out.push_back('\n');
  }
  return out;
}

std::string FormatJson(const DiffResult& d) {
  std::string out;
  json::JsonWriter w(&out);
  const auto id_array = [&w](const char* key, const std::vector<base::BlobId>& ids) {
    w.Key(key);
    if (ids.empty()) {
      w.EmptyArray();
      return;
    }
    w.BeginArray();
    for (const base::BlobId& id : ids) w.String(base::BlobIdToHex(id));
    w.EndArray();
  };
  // Writes the changes of `kind` as an array under `key`, each by `member`.
  const auto change_array = [&w, &d](const char* key, PathChange::Kind kind, auto member) {
    w.Key(key);
    bool any = false;
    for (const PathChange& c : d.changes) {
      if (c.kind != kind) continue;
      if (!any) w.BeginArray();
      any = true;
      w.BeginObject();
      member(c);
      w.EndObject();
    }
    if (any) {
      w.EndArray();
    } else {
      w.EmptyArray();
    }
  };
  w.BeginObject();
  if (!d.by_path) {
    id_array("added", d.added_ids);
    id_array("removed", d.removed_ids);
  } else {
    const auto id_and_path = [&w](const base::BlobId& id, std::string_view path) {
      w.Key("hashcode");
      w.String(base::BlobIdToHex(id));
      w.Key("path");
      w.String(path);
    };
    change_array("added", PathChange::Kind::kAdded,
                 [&](const PathChange& c) { id_and_path(c.new_id, c.path); });
    change_array("changed", PathChange::Kind::kChanged, [&](const PathChange& c) {
      w.Key("new");
      w.String(base::BlobIdToHex(c.new_id));
      if (!c.new_path.empty()) {
        w.Key("new_path");
        w.String(c.new_path);
      }
      w.Key("old");
      w.String(base::BlobIdToHex(c.old_id));
      w.Key("path");
      w.String(c.path);
    });
    change_array("removed", PathChange::Kind::kRemoved,
                 [&](const PathChange& c) { id_and_path(c.old_id, c.path); });
    change_array("renamed", PathChange::Kind::kRenamed, [&](const PathChange& c) {
      w.Key("hashcode");
      w.String(base::BlobIdToHex(c.old_id));
      w.Key("new_path");
      w.String(c.new_path);
      w.Key("old_path");
      w.String(c.path);
    });
    // Only there when it has something, so that the document of a diff
    // without such a pair is what it always was.
    if (Count(d, PathChange::Kind::kRenamedChanged) != 0) {
      change_array("renamed_changed", PathChange::Kind::kRenamedChanged, [&](const PathChange& c) {
        w.Key("new");
        w.String(base::BlobIdToHex(c.new_id));
        w.Key("new_path");
        w.String(c.new_path);
        w.Key("old");
        w.String(base::BlobIdToHex(c.old_id));
        w.Key("old_path");
        w.String(c.path);
      });
    }
  }
  w.EndObject();
  out.push_back('\n');
  return out;
}

std::string FormatStat(const DiffResult& d) {
  std::string out;
  for (const StatLine& line : StatLines(d)) {
    out.append(line.letter);
    out.push_back('\t');
    out.append(std::to_string(line.count));
    out.push_back('\t');
    out.append(line.word);
    out.push_back('\n');
  }
  return out;
}

std::string FormatStatJson(const DiffResult& d) {
  std::vector<StatLine> lines = StatLines(d);
  std::sort(lines.begin(), lines.end(), [](const StatLine& a, const StatLine& b) {
    return std::string_view(a.key) < std::string_view(b.key);
  });
  std::string out;
  json::JsonWriter w(&out);
  w.BeginObject();
  for (const StatLine& line : lines) {
    w.Key(line.key);
    w.Number(line.count);
  }
  w.EndObject();
  out.push_back('\n');
  return out;
}

bool AddPathMap(std::string_view text, std::vector<PathMap>* maps, std::string* err) {
  const auto fail = [&](const std::string& why) {
    *err = "--map ";
    AppendShownPath(err, text);
    err->append(": " + why);
    return false;
  };
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    return fail("expected OLD=NEW, a folder or file of the old report and what it is in the new one");
  }
  PathMap m{std::string(TrimSlashes(text.substr(0, eq))), std::string(TrimSlashes(text.substr(eq + 1)))};
  for (const auto& [side, value] : {std::pair{"OLD", &m.from}, std::pair{"NEW", &m.to}}) {
    if (value->empty()) return fail(std::string(side) + " is empty");
    if (!IsReportPath(*value)) {
      return fail(std::string(side) + " is not a path as reports write it: names joined by single " +
                  "slashes, none of them . or .., not starting with a slash");
    }
  }
  for (const PathMap& other : *maps) {
    if (other.from != m.from) continue;
    if (other.to == m.to) return true;
    std::string earlier;
    AppendShownPath(&earlier, other.from + "=" + other.to);
    return fail("OLD is mapped already, by --map " + earlier);
  }
  maps->push_back(std::move(m));
  return true;
}

std::string IdsOnlyNote(const Report& old_report, const Report& new_report,
                        std::string_view old_name, std::string_view new_name, bool maps) {
  using Kind = Report::Kind;
  const bool old_brief = old_report.kind == Kind::kBrief;
  const bool new_brief = new_report.kind == Kind::kBrief;
  const std::string old_text = QuotedIfNeeded(old_name), new_text = QuotedIfNeeded(new_name);
  if (old_brief != new_brief &&
      (old_report.kind == Kind::kDetailed || new_report.kind == Kind::kDetailed)) {
    return "note: " + (old_brief ? old_text : new_text) + " is a brief report and " +
           (old_brief ? new_text : old_text) + " a detailed one: only their ids are compared, not " +
           "their paths" + (maps ? ", and --map has no effect" : "");
  }
  if (!maps || (!old_brief && !new_brief)) return "";
  const std::string which = old_brief && new_brief ? old_text + " and " + new_text + " are brief reports"
                            : old_brief            ? old_text + " is a brief report"
                                                   : new_text + " is a brief report";
  return "note: --map has no effect: " + which + ", so only ids are compared";
}

}  // namespace tessary::report_tool
