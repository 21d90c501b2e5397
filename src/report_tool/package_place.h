// Where the entries of a detailed report are in a root file system, and
// which packages own them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report_tool/dpkg_db.h"
#include "report_tool/report.h"

namespace tessary::report_tool {

/// Each entry of a report, placed in the root.
struct Placed {
  /// Entry i's absolute path in the root: `under` joined with its report
  /// path ("/usr" and "bin/ls" give "/usr/bin/ls"; a scan of one file,
  /// whose one path is ".", gives `under` itself), spelled as the report
  /// and `under` spell it. Empty for a member of an archive, which is no
  /// file of the root.
  std::vector<std::string> paths;
  /// Entry i's owners, as PackageDb::Owners gives them; none for a member
  /// of an archive.
  std::vector<const std::vector<uint32_t>*> owners;
  /// How many entries are members of archives.
  size_t in_archives = 0;

  bool IsPlaced(size_t i) const { return !paths[i].empty(); }
};

/// Places the entries of `r`, scanned at `under` in the root (an absolute
/// path: "/" when the root itself was scanned; slashes at its end are
/// dropped). Fails with one line for a brief report, whose ids have no
/// paths, and for an `under` that is not absolute or has an empty, "." or
/// ".." name, which no report path can be placed by.
bool PlaceReport(const Report& r, const PackageDb& db, std::string_view under, Placed* out,
                 std::string* err);

}  // namespace tessary::report_tool
