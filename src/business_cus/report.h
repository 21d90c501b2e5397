// The report document and its JSON text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_sink.h"
#include "base/blob_id.h"
#include "business_cus/entry_chunk.h"
#include "business_cus/file_digests.h"
#include "business_cus/scan_error.h"

namespace tessary::business_cus {

class CacheWriter;

/// What getBinaryData finds, as a stream: the entries come while the scan
/// goes on, and are written as they come.
struct ReportDocument {
  bool brief = true;
  std::string tool_version;
  std::string scan_path;                // what each "file_path" is relative to
  std::unique_ptr<EntryStream> build;   // none, or none found, makes "build" null
  // Not part of the text, filled as it is written: the open errors of the
  // files that could not be read and are not in "build", and of the
  // directories that vanished before they were read, in list order.
  std::vector<std::string> skipped;
  // Where the entries' records go as they are written, in list order; null
  // without a cache.
  CacheWriter* cache = nullptr;
  size_t skipped_dirs = 0;  // how many of `skipped` are directories
};

/// Appends the text of a detailed entry as it follows the one before it in
/// the report: a comma, then the object on its own lines, with
/// "created_time" (the local modification time), "file_path" (the path
/// relative to the scan path) and "hashcode"; with `digests`, their members
/// too, in the order of the names: "gitoid_sha256", "md5", "sha1", "sha256"
/// in lower-case hex, and "size", a number.
void AppendDetailedEntry(std::string* out, std::string_view created_time,
                         std::string_view file_path, const base::BlobId& id,
                         const FileDigests* digests = nullptr);

/// Writes the report's JSON text to `out` as the entries of `doc` come,
/// putting them in list order, and of equal ids in a brief report keeping
/// the first: keys in byte order, two-space indentation, no final line
/// feed. A brief entry is the fingerprint; a detailed one the text of
/// AppendDetailedEntry. An entry that only carries a record for the cache
/// (EntryChunk::Kind::kRecord) has no text; the records go to `doc->cache`
/// in the same order. Entries that cannot be written yet wait, in memory
/// up to a budget and beyond it in a temporary file in `spill_dir` (empty:
/// the current directory). The text goes out in pieces of about a
/// megabyte. Returns false with the failure that ended the scan; else with
/// the error of the sink or of the temporary file.
bool WriteReport(ReportDocument* doc, const std::string& spill_dir, base::ByteSink* out,
                 ScanError* err);

/// Where the report goes: `name` in `out_dir`, or in the current directory
/// when `out_dir` is empty.
std::string ReportPath(const std::string& out_dir, const std::string& name);

}  // namespace tessary::business_cus
