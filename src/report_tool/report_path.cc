#include "report_tool/report_path.h"

namespace tessary::report_tool {
namespace {

// Whether `segment` is names joined by single slashes, none of them empty
// or ".", nor ".." unless `dot_dot` allows it.
bool AreNames(std::string_view segment, bool dot_dot) {
  for (;;) {
    const size_t slash = segment.find('/');
    const std::string_view name = segment.substr(0, slash);
    if (name.empty() || name == "." || (name == ".." && !dot_dot)) return false;
    if (slash == std::string_view::npos) return true;
    segment.remove_prefix(slash + 1);
  }
}

}  // namespace

bool IsReportPath(std::string_view path) {
  size_t end = path.find(kMemberSeparator);
  // A scan of an archive names its members from the top: a ".." among
  // them is one the archive gave.
  if (!AreNames(path.substr(0, end), true)) return false;
  while (end != std::string_view::npos) {
    path.remove_prefix(end + kMemberSeparator.size());
    end = path.find(kMemberSeparator);
    if (!AreNames(path.substr(0, end), true)) return false;
  }
  return true;
}

bool IsTreePath(std::string_view path) { return AreNames(path, false); }

std::string_view TreePart(std::string_view path) {
  return path.substr(0, path.find(kMemberSeparator));
}

std::string_view ArchiveOf(std::string_view path) {
  const size_t at = path.rfind(kMemberSeparator);
  return at == std::string_view::npos ? std::string_view() : path.substr(0, at);
}

std::string_view LastName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view ParentPrefix(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

}  // namespace tessary::report_tool
