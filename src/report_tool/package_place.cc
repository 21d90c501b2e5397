#include "report_tool/package_place.h"

#include "base/quote.h"
#include "report_tool/report_path.h"

namespace tessary::report_tool {
namespace {

// Whether `under`, without slashes at its end, is "" (the root) or "/" and
// names that are neither empty, "." nor "..".
bool ValidUnder(std::string_view under) {
  size_t begin = 1;
  while (begin <= under.size()) {
    size_t end = under.find('/', begin);
    if (end == std::string_view::npos) end = under.size();
    const std::string_view name = under.substr(begin, end - begin);
    if (name.empty() || name == "." || name == "..") return false;
    begin = end + 1;
  }
  return true;
}

}  // namespace

bool PlaceReport(const Report& r, const PackageDb& db, std::string_view under, Placed* out,
                 std::string* err) {
  if (r.kind == Report::Kind::kBrief) {
    *err =
        "a brief report lists ids without paths, so its binaries cannot be placed in the "
        "root; make a detailed report with tessary -brief=false";
    return false;
  }
  const std::string given(under);
  if (under.empty() || under[0] != '/') {
    *err = "--under " + base::Quote(given) + ": not an absolute path";
    return false;
  }
  while (!under.empty() && under.back() == '/') under.remove_suffix(1);
  if (!ValidUnder(under)) {
    *err = "--under " + base::Quote(given) + ": an empty, . or .. name, which cannot be placed";
    return false;
  }
  out->paths.clear();
  out->owners.clear();
  out->in_archives = 0;
  out->paths.reserve(r.size());
  out->owners.reserve(r.size());
  static const std::vector<uint32_t> kNone;
  for (size_t i = 0; i < r.size(); ++i) {
    const std::string_view path = r.Path(i);
    if (IsMemberPath(path)) {
      out->paths.emplace_back();
      out->owners.push_back(&kNone);
      ++out->in_archives;
      continue;
    }
    std::string placed(under);
    if (path != ".") {
      placed += '/';
      placed += path;
    } else if (placed.empty()) {
      placed = "/";
    }
    out->owners.push_back(&db.Owners(placed));
    out->paths.push_back(std::move(placed));
  }
  return true;
}

}  // namespace tessary::report_tool
