// Who may write the cache: a cache that another user could change could hide
// a changed binary from the scan.
#pragma once

#include <string>

namespace tessary::business_cus {

/// Whether the cache open as `fd` may be used by the user who runs the scan:
/// a regular file that no one else may write. False with the reason. Who
/// may change the way to it is for the run to look at before the scan
/// (base::TrustedDirectory).
bool CacheFileSafe(int fd, std::string* why);

}  // namespace tessary::business_cus
