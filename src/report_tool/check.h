// Checking a report against allow files: which of its binaries are not
// allowed, as lines or as a SARIF 2.1.0 log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report_tool/allow_list.h"
#include "report_tool/report.h"
#include "report_tool/sbom.h"

namespace tessary::report_tool {

/// The entries of `r` that `allow` does not allow, as indices in report
/// order. An entry is allowed when its id is one of the list's, or when the
/// report is detailed and a pattern of the list matches its path. A brief
/// report has no paths: only ids are checked.
std::vector<uint32_t> Unexpected(const Report& r, const AllowList& allow);

/// One line for each unexpected entry: "ID\tPATH" for a detailed report,
/// the path shown as AppendShownPath does, and "ID" for a brief one.
std::string FormatCheckText(const Report& r, const std::vector<uint32_t>& unexpected);

/// The SARIF rule id of an unexpected binary.
inline constexpr char kUnexpectedBinaryRule[] = "unexpected-binary";

/// `path` as a relative URI reference: every byte but the unreserved
/// characters of RFC 3986 (letters, digits, "-._~"), its sub-delimiters
/// ("!$&'()*+,;="), "@" and "/" is written as %XX, in upper case. ':' is
/// among the bytes so written, so that no first part reads as a scheme.
std::string PathToUri(std::string_view path);

/// Writes a SARIF 2.1.0 log of the check to `sink`, two-space indented, with
/// a final line feed: one run of the tool "tessary-report" at
/// `tool_version`, with the one rule kUnexpectedBinaryRule, and one result
/// of level "error" for each unexpected entry in report order, its id in the
/// message and, in a detailed report, its path as the location's URI
/// (PathToUri). The same check gives the same log.
void WriteSarif(const Report& r, const std::vector<uint32_t>& unexpected,
                std::string_view tool_version, const TextSink& sink);

/// As above, into a string.
std::string FormatSarif(const Report& r, const std::vector<uint32_t>& unexpected,
                        std::string_view tool_version);

}  // namespace tessary::report_tool
