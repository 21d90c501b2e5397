// The output directory of a run, made when it is missing.
#pragma once

#include <string>

namespace tessary::business_cus {

/// Makes sure `path` is a directory. A missing path is created with every
/// missing parent (mode 0755 before the umask); a failure there reads
/// "创建目录失败：mkdir LEVEL: ...". An existing non-directory gives
/// "路径非目录：PATH"; any other status error is returned as it is.
bool CreateDirIfNotExist(const std::string& path, std::string* err);

}  // namespace tessary::business_cus
