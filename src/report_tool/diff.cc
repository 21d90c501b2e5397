#include "report_tool/diff.h"

#include <algorithm>
#include <cstring>

#include "base/hex.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "json/writer.h"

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
  if (!any) return;
  size_t w = 0;
  for (size_t i = 0; i < changes->size(); ++i) {
    if (!drop[i]) (*changes)[w++] = (*changes)[i];
  }
  changes->resize(w);
}

// Whether `path` is written in quotes: it holds a control character (C0,
// DEL or C1), a bidirectional override or isolate (U+202A to U+202E, U+2066
// to U+2069), with which a terminal would show the line in another order, a
// double quote or a backslash. The reader gives valid UTF-8 only; bytes that
// are not would be quoted too, as \xHH.
bool NeedsQuotes(std::string_view path) {
  while (!path.empty()) {
    const auto b = static_cast<unsigned char>(path[0]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7f || b == '"' || b == '\\') return true;
      path.remove_prefix(1);
      continue;
    }
    const base::Rune d = base::DecodeRune(path);
    if (!d.valid) return true;
    const char32_t r = d.rune;
    if (r <= 0x9f || (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069)) return true;
    path.remove_prefix(d.width);
  }
  return false;
}

void AppendPath(std::string* out, std::string_view path) {
  if (NeedsQuotes(path)) {
    out->append(base::Quote(path));
  } else {
    out->append(path);
  }
}

}  // namespace

DiffResult Diff(const Report& old_report, const Report& new_report) {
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
  const std::vector<uint32_t> old_order = IndicesByPath(old_report);
  const std::vector<uint32_t> new_order = IndicesByPath(new_report);
  // Entries with one path are in report order in both (IndicesByPath keeps
  // ties so), and the merge pairs them one by one: the k-th in OLD with the
  // k-th in NEW. The entries of a path left over on one side come out as
  // removed or added.
  size_t i = 0, j = 0;
  while (i < old_order.size() || j < new_order.size()) {
    PathChange c{};
    const int order = i == old_order.size()   ? 1
                      : j == new_order.size() ? -1
                                              : ComparePaths(old_report.Path(old_order[i]),
                                                             new_report.Path(new_order[j]));
    if (order < 0) {
      c.kind = PathChange::Kind::kRemoved;
      c.path = old_report.Path(old_order[i]);
      c.old_id = old_report.ids[old_order[i]];
      ++i;
    } else if (order > 0) {
      c.kind = PathChange::Kind::kAdded;
      c.path = new_report.Path(new_order[j]);
      c.new_id = new_report.ids[new_order[j]];
      ++j;
    } else {
      const base::BlobId& a = old_report.ids[old_order[i]];
      const base::BlobId& b = new_report.ids[new_order[j]];
      c.kind = PathChange::Kind::kChanged;
      c.path = old_report.Path(old_order[i]);
      c.old_id = a;
      c.new_id = b;
      ++i;
      ++j;
      if (a == b) continue;
    }
    result.changes.push_back(c);
  }
  FindRenames(&result.changes);
  return result;
}

std::string FormatText(const DiffResult& d) {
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
  for (const PathChange& c : d.changes) {
    switch (c.kind) {
      case PathChange::Kind::kAdded:
        out.append("A\t");
        AppendPath(&out, c.path);
        break;
      case PathChange::Kind::kRemoved:
        out.append("D\t");
        AppendPath(&out, c.path);
        break;
      case PathChange::Kind::kChanged:
        out.append("M\t");
        AppendPath(&out, c.path);
        out.push_back('\t');
        base::AppendHex(&out, c.old_id);
        out.append("..");
        base::AppendHex(&out, c.new_id);
        break;
      case PathChange::Kind::kRenamed:
        out.append("R\t");
        AppendPath(&out, c.path);
        out.push_back('\t');
        AppendPath(&out, c.new_path);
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
  }
  w.EndObject();
  out.push_back('\n');
  return out;
}

}  // namespace tessary::report_tool
