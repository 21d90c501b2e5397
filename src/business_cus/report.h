// The report document and its JSON text.
#pragma once

#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "business_cus/selected_list.h"

namespace tessary::business_cus {

/// What getBinaryData found, kept compactly: the entries are made from the
/// selected files as the report is written.
struct ReportDocument {
  bool brief = true;
  std::string tool_version;
  std::string scan_path;  // what each "file_path" is relative to
  SelectedList build;     // in list order; none makes "build" null
  // Not part of the text: the open errors of the files that could not be
  // read and are not in "build", in list order.
  std::vector<std::string> skipped;
};

/// Writes the report's JSON text to `out`: keys in byte order, two-space
/// indentation, no final line feed. A brief entry is the fingerprint; a
/// detailed one has "created_time" (the local modification time),
/// "file_path" (the path relative to the scan path) and "hashcode". The
/// text goes out in pieces of about a megabyte, so that a long report is
/// never held whole. Returns false with the sink's error.
bool WriteReport(const ReportDocument& doc, base::ByteSink* out, std::string* err);

/// Where the report goes: `name` in `out_dir`, or in the current directory
/// when `out_dir` is empty.
std::string ReportPath(const std::string& out_dir, const std::string& name);

}  // namespace tessary::business_cus
