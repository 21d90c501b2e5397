// The report document and the report file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::business_cus {

/// One selected file. Brief reports carry `hashcode` alone.
struct Entry {
  std::string hashcode;
  std::string file_path;
  std::string created_time;
};

struct ReportDocument {
  bool brief = true;
  /// The entries in list order; absent when no file was selected.
  std::optional<std::vector<Entry>> build;
  std::string tool_version;
};

/// Receives the report's text a piece at a time.
using TextSink = std::function<void(std::string_view piece)>;

/// Makes the `i`-th entry of a report.
using EntryMaker = std::function<void(size_t i, Entry* entry)>;

/// Writes the JSON text of a report of `count` entries ("build" is null
/// when there are none) through `sink`, in pieces of about a megabyte, so
/// that a long report is never held whole.
void EncodeReport(bool brief, size_t count, const EntryMaker& entry, std::string_view tool_version,
                  const TextSink& sink);

/// The report's JSON text: keys in byte order, two-space indentation, no
/// final line feed.
std::string EncodeReport(const ReportDocument& doc);

/// Where the report goes: `name` in `out_dir`, or in the current directory
/// when `out_dir` is empty.
std::string ReportPath(const std::string& out_dir, const std::string& name);

/// Replaces the file at `path` with `bytes` atomically: they are written to
/// a new file beside it, which is then renamed over `path`. A new report
/// gets mode 0666 less the umask; a replaced one keeps its permission bits.
/// On failure nothing is left behind, an earlier report is untouched, and
/// `*err` names `path`: "open PATH: ..." or "write PATH: ...".
bool WriteReportFile(const std::string& path, const std::string& bytes, std::string* err);

/// The same, with the bytes that `produce` hands to the sink it is given.
bool WriteReportFile(const std::string& path, const std::function<void(const TextSink&)>& produce,
                     std::string* err);

}  // namespace tessary::business_cus
