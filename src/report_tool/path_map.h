// The rewrites of the old report's paths that diff --map OLD=NEW asks for:
// read from their text, and applied to the paths of a report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report_tool/report.h"

namespace tessary::report_tool {

/// A rewrite of the old report's paths before they are compared: `from`
/// (whole names: a folder and everything below it, or a file) becomes `to`.
struct PathMap {
  std::string from;
  std::string to;
};

/// Parses the value of --map, "OLD=NEW" split at the first '=', and adds it
/// to `maps`. Each side is a path as reports write it: names joined by
/// single slashes, none empty, "." or "..", not starting with '/'; slashes
/// at the end are dropped. An OLD already in `maps` with another NEW is
/// refused; the same map again changes nothing. On failure returns false
/// with `*err` naming the value and what is wrong with it, on one line.
bool AddPathMap(std::string_view text, std::vector<PathMap>* maps, std::string* err);

/// The old report's paths as they are compared: rewritten by the maps.
/// Views point into the report and into this.
class OldPaths {
 public:
  OldPaths(const Report& r, const std::vector<PathMap>& maps);

  std::string_view operator[](size_t i) const { return keys_.empty() ? report_.Path(i) : keys_[i]; }

  // Entry indices in path order of the paths compared, ties by index.
  std::vector<uint32_t> Order() const;

 private:
  const Report& report_;
  std::string rewritten_;
  std::vector<std::string_view> keys_;  // empty when no path is rewritten
};

}  // namespace tessary::report_tool
