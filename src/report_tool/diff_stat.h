// How many changes of each kind a comparison found, as lines or as a JSON
// document.
#pragma once

#include <string>

#include "report_tool/diff_result.h"

namespace tessary::report_tool {

/// How many changes of each kind, a line each, in the order "A", "D", "M",
/// "R", "RM": "A\tCOUNT\tadded", "D\tCOUNT\tremoved", "M\tCOUNT\tchanged",
/// "R\tCOUNT\trenamed", "RM\tCOUNT\tmoved and changed"; for ids the A and D
/// lines only.
std::string FormatStat(const DiffResult& d);

/// The counts as one JSON document with FormatJson's members: {"added": N,
/// "changed": N, "removed": N, "renamed": N, "renamed_changed": N}, for ids
/// {"added": N, "removed": N}.
std::string FormatStatJson(const DiffResult& d);

}  // namespace tessary::report_tool
