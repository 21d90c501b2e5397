#include "report_tool/path_map.h"

#include <algorithm>
#include <utility>

#include "report_tool/report_path.h"
#include "report_tool/shown_path.h"

namespace tessary::report_tool {
namespace {

// Whether `prefix` is `path` or a folder above it.
bool IsAtOrAbove(std::string_view prefix, std::string_view path) {
  return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '/');
}

std::string_view TrimSlashes(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

bool AddPathMap(std::string_view text, std::vector<PathMap>* maps, std::string* err) {
  const auto fail = [&](const std::string& why) {
    *err = "--map ";
    AppendShownPath(err, text);
    err->append(": " + why);
    return false;
  };
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    return fail(
        "expected OLD=NEW, a folder or file of the old report and what it is in the new one");
  }
  PathMap m{std::string(TrimSlashes(text.substr(0, eq))),
            std::string(TrimSlashes(text.substr(eq + 1)))};
  for (const auto& [side, value] : {std::pair{"OLD", &m.from}, std::pair{"NEW", &m.to}}) {
    if (value->empty()) return fail(std::string(side) + " is empty");
    if (!IsTreePath(*value)) {
      return fail(std::string(side) +
                  " is not a path as reports write it: names joined by single " +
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

OldPaths::OldPaths(const Report& r, const std::vector<PathMap>& maps) : report_(r) {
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

std::vector<uint32_t> OldPaths::Order() const {
  if (keys_.empty()) return IndicesByPath(report_);
  std::vector<uint32_t> order(keys_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
    return ComparePaths(keys_[a], keys_[b]) < 0;
  });
  return order;
}

}  // namespace tessary::report_tool
