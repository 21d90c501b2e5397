// Checking a report against allow files: which of its binaries are not
// allowed, and which are allowed with a reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report_tool/allow_list.h"
#include "report_tool/report.h"

namespace tessary::report_tool {

/// What a check found, entries as indices in report order.
struct CheckResult {
  /// The entries that no line of the allow files allows.
  std::vector<uint32_t> unexpected;
  /// The entries allowed by a line with a reason, an index in
  /// AllowList::reasons.
  struct Allowed {
    uint32_t entry;
    uint32_t reason;
    bool operator==(const Allowed&) const = default;
  };
  std::vector<Allowed> allowed;
};

/// Checks `r` against `allow`. An entry is allowed when its id is one of
/// the list's, when the report has digests and their SHA-256 ids are, or
/// when the report is detailed and a pattern of the list matches its path.
/// A brief report has no paths: only ids are checked. Its reason is that of
/// the first line with a reason that allows it, ids before patterns; none
/// when only lines without one allow it.
CheckResult CheckReport(const Report& r, const AllowList& allow);

/// Why the report read from `path` cannot be checked against `allow`,
/// `sarif` for a SARIF log; empty when it can. A SARIF log needs the paths
/// of a detailed report, and SHA-256 ids need the digests.
std::string WhyNotChecked(const Report& r, std::string_view path, const AllowList& allow,
                          bool sarif);

/// One line for each unexpected entry: "ID\tPATH" for a detailed report,
/// the path shown as AppendShownPath does, and "ID" for a brief one.
std::string FormatCheckText(const Report& r, const std::vector<uint32_t>& unexpected);

}  // namespace tessary::report_tool
