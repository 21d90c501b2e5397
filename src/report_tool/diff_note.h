// The note that a comparison leaves out what the command asked for.
#pragma once

#include <string>
#include <string_view>

#include "report_tool/report.h"

namespace tessary::report_tool {

/// A note for standard error, without the program's name or a line feed,
/// when the comparison loses something the command asked for, else empty:
/// one report is brief and the other detailed, so that only ids are
/// compared, or maps were given (`maps`) and a report is brief. `old_name`
/// and `new_name` name the reports in it.
std::string IdsOnlyNote(const Report& old_report, const Report& new_report,
                        std::string_view old_name, std::string_view new_name, bool maps);

}  // namespace tessary::report_tool
