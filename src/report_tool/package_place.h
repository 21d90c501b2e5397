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
  /// and `under` spell it.
  std::vector<std::string> paths;
  /// Entry i's owners, as PackageDb::Owners gives them.
  std::vector<const std::vector<uint32_t>*> owners;
};

/// Places the entries of `r`, scanned at `under` in the root (an absolute
/// path: "/" when the root itself was scanned; slashes at its end are
/// dropped). Fails with one line for a brief report, whose ids have no
/// paths, and for an `under` that is not absolute or has an empty, "." or
/// ".." name, which no report path can be placed by.
bool PlaceReport(const Report& r, const PackageDb& db, std::string_view under, Placed* out,
                 std::string* err);

}  // namespace tessary::report_tool
