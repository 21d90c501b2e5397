// What a scan cache is bound to: the program that made it, the selection
// rules it was made with, and the directory it was made of. A cache is used
// only by the scan that would make it.
#pragma once

#include <string>

#include "base/blob_id.h"
#include "business_cus/select.h"

namespace tessary::business_cus {

struct CacheBinding {
  std::string program;    // "tessary VERSION (TOOL_VERSION)"
  base::BlobId rules{};   // the digest of the selection rules' encoding
  std::string scan_path;  // as given
  // What the scan path names, whatever its spelling: its resolved path, and
  // its device and inode, when it can be opened; else the path cleaned.
  std::string clean_path;

  /// The binding of a scan of `scan_path` by `rules`, with the tool version
  /// of the configuration, `tool_version`.
  static CacheBinding Of(const std::string& scan_path, const SelectionRules& rules,
                         const std::string& tool_version);
};

}  // namespace tessary::business_cus
