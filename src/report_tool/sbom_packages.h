// The packages that own the entries of a report, as both SBOM formats list
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report_tool/dpkg_db.h"
#include "report_tool/dpkg_root.h"
#include "report_tool/package_place.h"

namespace tessary::report_tool {

/// A package that owns at least one entry of a report.
struct SbomPackage {
  std::string name;
  std::string version;
  std::string arch;
  std::string purl;  // as DebPurl gives it
  /// The entries it owns, as indices into the report, in report order.
  std::vector<uint32_t> files;
};

/// The packages of `db` that own an entry of the report that `placed`
/// places, sorted by name, architecture and version (in byte order), each
/// with its package URL under `os`. Two packages of one name, version and
/// architecture, which a damaged status file can list, are one, owning the
/// entries of both: a package URL names one package.
std::vector<SbomPackage> OwningPackages(const PackageDb& db, const Placed& placed,
                                        const OsRelease& os);

}  // namespace tessary::report_tool
