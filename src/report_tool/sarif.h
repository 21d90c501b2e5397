// The SARIF 2.1.0 log of a check, as GitHub code scanning takes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report_tool/check.h"
#include "report_tool/report.h"
#include "report_tool/sbom.h"

namespace tessary::report_tool {

/// The SARIF rule id of an unexpected binary.
inline constexpr char kUnexpectedBinaryRule[] = "unexpected-binary";

/// The property of a result of a member of an archive that gives its path
/// inside the archive that the result is located at.
inline constexpr char kMemberProperty[] = "memberPath";

/// The most results a log holds: as many as GitHub takes in one run.
inline constexpr size_t kMaxSarifResults = 25000;

/// `path` as a relative URI reference: every byte but the unreserved
/// characters of RFC 3986 (letters, digits, "-._~"), its sub-delimiters
/// ("!$&'()*+,;="), "@" and "/" is written as %XX, in upper case. ':' is
/// among the bytes so written, so that no first part reads as a scheme.
std::string PathToUri(std::string_view path);

struct SarifOptions {
  std::string tool_version;
  /// runs[0].automationDetails.id is this with a '/' after it, as GitHub
  /// reads a category; none when empty.
  std::string category;
  /// Where the scanned tree is in the repository, a report path (no '/' at
  /// either end): each result's URI is below it, and a scan of one file is
  /// this file. None when empty.
  std::string uri_prefix;
};

/// The line that says which results a log leaves out past
/// kMaxSarifResults; empty when it leaves none out.
std::string SarifCutNote(const CheckResult& found);

/// Writes a SARIF 2.1.0 log of the check of `r`, a detailed report or an
/// empty one, to `sink`, two-space indented, with a final line feed: one
/// run of the tool "tessary-report", with the one rule
/// kUnexpectedBinaryRule and one result for each entry of `found` in report
/// order, of level "error", with the entry's path and id in the message,
/// its path as the location's URI (PathToUri, below the prefix) and region
/// line 1, and a partial fingerprint of the URI and id. A member of an
/// archive, which the repository has no file of, is located at the file of
/// the tree it is inside (TreePart), its fingerprint made of the URI its
/// whole path would have, and its path inside that file is the property
/// kMemberProperty. An entry allowed with a reason
/// has an external suppression, the reason its justification (`reasons`
/// are AllowList::reasons). Past kMaxSarifResults, the unexpected entries
/// come first, and a tool notification says SarifCutNote. The same check
/// gives the same log. Fails, saying why, only when a digest fails.
bool WriteSarif(const Report& r, const CheckResult& found, const std::vector<std::string>& reasons,
                const SarifOptions& options, const TextSink& sink, std::string* err);

/// As above, into a string.
bool FormatSarif(const Report& r, const CheckResult& found, const std::vector<std::string>& reasons,
                 const SarifOptions& options, std::string* out, std::string* err);

}  // namespace tessary::report_tool
