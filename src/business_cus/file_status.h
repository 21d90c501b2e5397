// The status of what a scan looks at: the kind of the scan path, and the
// status of an open file, whose size its fingerprint's header holds.
#pragma once

#include <string>
#include <sys/stat.h>

namespace tessary::business_cus {

/// "dir" when `path` (links followed) is a directory, "file" for anything
/// else that exists. Returns false with the status error ("stat PATH: ...").
bool GetPathType(const std::string& path, std::string* type, std::string* err);

/// The status of the open file `fd` named `path`, whose st_size is its size
/// in bytes; the whole status is kept so that a later one tells whether the
/// file has changed meanwhile. Returns false with "stat PATH: ...".
bool getFileSize(int fd, const std::string& path, struct stat* st, std::string* err);

}  // namespace tessary::business_cus
