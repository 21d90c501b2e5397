// A comparison's result as a JSON document.
#pragma once

#include <string>

#include "report_tool/diff_result.h"

namespace tessary::report_tool {

/// The result as one JSON document, two-space indented, with a final line
/// feed. For paths: {"added": [{"hashcode", "path"}], "changed": [{"new",
/// "new_path" (only when a map made the paths differ), "old", "path"}],
/// "removed": [{"hashcode", "path"}], "renamed": [{"hashcode", "new_path",
/// "old_path"}], "renamed_changed": [{"new", "new_path", "old",
/// "old_path"}]}; for ids: {"added": [ID], "removed": [ID]}. Every member is
/// there, an empty array when nothing, but for "renamed_changed", which is
/// there only when it has something.
std::string FormatJson(const DiffResult& d);

}  // namespace tessary::report_tool
