// Opening the files tessary-report reads whole, reports and allow files, so
// that a device or a pipe given in place of one is refused before it is
// read, not read until memory runs out.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "base/file.h"

namespace tessary::report_tool {

/// Opens `path` to read it whole, with its status in `*st`. Taken are a
/// regular file, the null device (which reads as empty), a directory (whose
/// read then fails with "is a directory") and, when `pipes`, a pipe, whose
/// open waits for a writer as a pipe's does; the open of anything else does
/// not wait, so that a named pipe nobody writes to does not hang. Anything
/// else is refused with "PATH: a character device: `what` must be a regular
/// file" (" or a pipe" when `pipes`). Other errors are OS errors ("open
/// PATH: no such file or directory").
bool OpenInput(const std::string& path, std::string_view what, bool pipes, base::File* file,
               struct stat* st, std::string* err);

}  // namespace tessary::report_tool
