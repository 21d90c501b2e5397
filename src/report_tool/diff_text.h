// A comparison's result as lines for a person.
#pragma once

#include <string>

#include "report_tool/diff_result.h"

namespace tessary::report_tool {

/// The result as lines for a person: for paths, "A\tPATH", "D\tPATH",
/// "M\tPATH\tOLD..NEW" (with a map, "M\tOLD_PATH\tNEW_PATH\tOLD..NEW" when
/// the paths differ), "R\tOLD_PATH\tNEW_PATH" and
/// "RM\tOLD_PATH\tNEW_PATH\tOLD..NEW"; for ids, "A\tID" and "D\tID" in id
/// order. `long_ids` adds "\tID" to the A, D and R lines of paths, so that
/// every line has its ids last. A path with a control character (C0, DEL or
/// C1), a bidirectional override or isolate (U+202A to U+202E, U+2066 to
/// U+2069), a double quote or a backslash is written in double quotes with
/// escapes (base::Quote).
std::string FormatText(const DiffResult& d, bool long_ids = false);

}  // namespace tessary::report_tool
