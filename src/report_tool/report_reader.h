// Reading a tessary report (about_binary.json) into a Report, strictly: the
// keys and types tessary writes, in any JSON layout; members it does not
// know are passed over, so that a newer tessary's report still reads.
#pragma once

#include <string>
#include <string_view>

#include "report_tool/report.h"

namespace tessary::report_tool {

/// Parses the report text `text`. The top level is an object with the keys
/// "build" and "metadata"; "build" is null, or an array of either id
/// strings (brief) or objects with the string members "created_time",
/// "file_path" and "hashcode" (detailed); "metadata" is an object with the
/// string member "tool_version"; ids are 40 lowercase hex digits; each path
/// is "." (a scan of one file) or below the scanned tree (IsReportPath):
/// not empty, not from the root, no ".." but in the names of a member of an
/// archive ("a.tar//../x", as the archive names it). An entry of a report
/// made with -digests also has "gitoid_sha256" and "sha256" (64 lowercase
/// hex digits), "sha1" (40), "md5" (32) and "size" (a whole number), read
/// into Report::digests: all five or none, and the same in every entry.
/// Keys may come in any order, each once; other members, of any JSON
/// value, are passed over. On failure returns false with `*err` naming
/// what is wrong and where, e.g. `build[3].hashcode: expected a string, got
/// a number`. `*out` is then unspecified.
bool ParseReport(std::string_view text, Report* out, std::string* err);

/// Reads the file `path` whole and parses it as ParseReport does: a regular
/// file, a pipe, or the null device; anything else is refused without
/// being read (OpenInput). Errors
/// start with the path or are OS errors ("open PATH: no such file or
/// directory").
bool ReadReport(const std::string& path, Report* out, std::string* err);

/// The largest report text read: what simdjson can index.
constexpr size_t kMaxReportBytes = 0xFFFFFFFFu;

}  // namespace tessary::report_tool
