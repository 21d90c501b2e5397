// A CycloneDX 1.6 JSON document from a detailed report: one component of
// type "file" for each entry, identified by its gitoid and SWHID.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "report_tool/report.h"

namespace tessary::report_tool {

struct SbomOptions {
  /// The SHA-1 of the report's bytes: the serial number is derived from it.
  Id content_sha1{};
  /// The version metadata.tools gives for tessary-report.
  std::string tool_version;
  /// metadata.timestamp, when set.
  std::optional<time_t> timestamp;
};

/// "urn:uuid:" and the name-based (version 5, SHA-1) UUID of the 20 bytes
/// `content_sha1` in the namespace fcc508be-d207-4c78-ab23-067313e08ca6.
std::string SerialNumber(const Id& content_sha1);

/// `t` as UTC in the RFC 3339 form JSON Schema's date-time takes:
/// "2026-12-20T10:30:00Z".
std::string UtcTimestamp(time_t t);

/// Writes the document for `r` into `*out`, two-space indented, with a
/// final line feed: bomFormat, specVersion "1.6", serialNumber, version 1,
/// metadata (tools, and timestamp when asked for), and the components in
/// report order, each with bom-ref and name the entry's path, omniborId
/// ["gitoid:blob:sha1:ID"], swhid ["swh:1:cnt:ID"] and type "file". No
/// hashes: a blob id is the SHA-1 of a header and the content, not of the
/// content. A report of no entries gives an empty component list. Fails for
/// a brief report (it has no paths) and for one that lists a path twice
/// (bom-refs must be unique).
bool MakeSbom(const Report& r, const SbomOptions& options, std::string* out, std::string* err);

/// Takes the document's text piece by piece, in order.
using TextSink = std::function<void(std::string_view piece)>;

/// As above, handing the text to `sink` in pieces of about a megabyte, so
/// that the document of a large report is never held whole. Nothing reaches
/// `sink` when it fails.
bool MakeSbom(const Report& r, const SbomOptions& options, const TextSink& sink,
              std::string* err);

}  // namespace tessary::report_tool
