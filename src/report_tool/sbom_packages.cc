#include "report_tool/sbom_packages.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

#include "report_tool/purl.h"

namespace tessary::report_tool {

std::vector<SbomPackage> OwningPackages(const PackageDb& db, const Placed& placed,
                                        const OsRelease& os) {
  const std::vector<DebPackage>& packages = db.packages();
  std::vector<std::vector<uint32_t>> files(packages.size());
  for (size_t i = 0; i < placed.owners.size(); ++i) {
    for (const uint32_t p : *placed.owners[i]) files[p].push_back(static_cast<uint32_t>(i));
  }
  std::vector<SbomPackage> out;
  for (size_t p = 0; p < packages.size(); ++p) {
    if (files[p].empty()) continue;
    const DebPackage& d = packages[p];
    out.push_back(SbomPackage{d.name, d.version, d.arch, DebPurl(d, os), std::move(files[p])});
  }
  const auto key = [](const SbomPackage& s) { return std::tie(s.name, s.arch, s.version); };
  std::stable_sort(out.begin(), out.end(), [&key](const SbomPackage& a, const SbomPackage& b) {
    return key(a) < key(b);
  });
  // Packages given twice are next to each other now.
  std::vector<SbomPackage> merged;
  for (SbomPackage& s : out) {
    if (merged.empty() || key(merged.back()) != key(s)) {
      merged.push_back(std::move(s));
      continue;
    }
    std::vector<uint32_t> both;
    std::set_union(merged.back().files.begin(), merged.back().files.end(), s.files.begin(),
                   s.files.end(), std::back_inserter(both));
    merged.back().files = std::move(both);
  }
  return merged;
}

}  // namespace tessary::report_tool
