// File-system helpers of the scan: path kinds, the output directory, file
// sizes.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace tessary::business_cus {

/// "dir" when `path` (links followed) is a directory, "file" for anything
/// else that exists. Returns false with the status error ("stat PATH: ...").
bool GetPathType(const std::string& path, std::string* type, std::string* err);

/// Makes sure `path` is a directory. A missing path is created with every
/// missing parent (mode 0755 before the umask); a failure there reads
/// "创建目录失败：mkdir LEVEL: ...". An existing non-directory gives
/// "路径非目录：PATH"; any other status error is returned as it is.
bool CreateDirIfNotExist(const std::string& path, std::string* err);

/// The status of the open file `fd` named `path`, whose st_size is its size
/// in bytes; the whole status is kept so that a later one tells whether the
/// file has changed meanwhile. Returns false with "stat PATH: ...".
bool getFileSize(int fd, const std::string& path, struct stat* st, std::string* err);

}  // namespace tessary::business_cus
