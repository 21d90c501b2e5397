// A CycloneDX 1.6 JSON document from a detailed report: one component of
// type "file" for each entry, identified by its gitoid and SWHID.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_tool/dpkg_db.h"
#include "report_tool/dpkg_root.h"
#include "report_tool/package_place.h"
#include "report_tool/report.h"
#include "report_tool/sbom_packages.h"
#include "report_tool/text_pieces.h"

namespace tessary::report_tool {

/// What was scanned, as metadata.component names it.
struct SbomSubject {
  std::string name;
  std::string version;  // none when empty
  /// A CycloneDX component type; when empty, "file" for a scan of one file
  /// (IsOneFileScan) and "application" otherwise.
  std::string type;
};

struct SbomOptions {
  /// The version metadata.tools gives for tessary-report.
  std::string tool_version;
  /// metadata.timestamp, when set.
  std::optional<time_t> timestamp;
  /// metadata.component, when set.
  std::optional<SbomSubject> subject;
  /// The database of the root file system the report's tree is in, and
  /// where each entry is in it, for the packages that own entries: none
  /// when null.
  const PackageDb* db = nullptr;
  const Placed* placed = nullptr;
  /// That root's distribution, for the packages' URLs.
  OsRelease os;
};

/// The packages `options` lists, as OwningPackages gives them; none
/// without a database.
std::vector<SbomPackage> PackagesOf(const SbomOptions& options);

/// The name of the property that gives a file component's size in bytes,
/// in this program's own namespace.
inline constexpr std::string_view kSizeProperty = "tessary:size";

/// The component types of CycloneDX 1.6, in the order its schema lists them.
extern const std::vector<std::string_view> kComponentTypes;

/// Whether `r` is the report of a scan of one file: its one entry has the
/// path ".".
bool IsOneFileScan(const Report& r);

/// Why a brief report gives no document: it names no file.
extern const char kBriefHasNoFiles[];

/// The name a document's serial number is made of: what the document says
/// of the report, of its subject and of the packages that own its files,
/// and nothing else, so that two reports of one tree made in different time
/// zones give the same one. In order: metadata.tool_version; the number of
/// entries; each entry's 20-byte id and its path, and in a report with
/// digests its gitoid_sha256, sha256, sha1 and md5 bytes and its size; with
/// a subject its type, name and version (empty when not given); and when
/// there are packages, their number and for each its package URL, the
/// number of entries it owns and the index of each. The numbers, and the
/// length before each text, are 8 bytes, least significant first.
std::string SerialName(const Report& r, const std::optional<SbomSubject>& subject,
                       const std::vector<SbomPackage>& packages);

/// "urn:uuid:" and the name-based (version 5, SHA-1) UUID of the bytes
/// `name` in the namespace fcc508be-d207-4c78-ab23-067313e08ca6; empty when
/// the digest fails.
std::string SerialNumber(std::string_view name);

/// 9999-12-31T23:59:59Z: the last time the four-digit year of RFC 3339 can
/// write.
constexpr time_t kLastTimestamp = 253402300799;

/// `t` as UTC in the RFC 3339 form JSON Schema's date-time takes:
/// "2026-12-20T10:30:00Z". For `t` from 0 to kLastTimestamp.
std::string UtcTimestamp(time_t t);

/// The bom-ref of an entry whose path an earlier entry has.
struct RepeatRef {
  uint32_t index;  // into the report
  std::string ref;
};

/// The bom-refs of the entries of the detailed report `r` that cannot have
/// their path as theirs, in report order: every entry after the first with
/// its path. Such an entry gets PATH#N, N counting up from 2 for each path
/// and skipping every N for which PATH#N is itself a path of `r`. Every
/// other entry's bom-ref is its path, and so all are different: a PATH#N
/// is no path of `r`, and cut at its last '#' it gives back PATH and N.
/// `by_path` is IndicesByPath(r).
std::vector<RepeatRef> RepeatRefs(const Report& r, const std::vector<uint32_t>& by_path);

/// Each entry's bom-ref, in report order: its path or as RepeatRefs gives
/// it, and in a scan of one file with a subject the subject's name. The
/// views are into `r`, `repeats` (RepeatRefs of `r`) and `options`.
std::vector<std::string_view> FileRefs(const Report& r, const std::vector<RepeatRef>& repeats,
                                       const SbomOptions& options);

/// The bom-ref of each of `packages`: its package URL, or where that is
/// the bom-ref of a file (a file may have any path), the URL, '#' and the
/// first N from 2 up for which that is none; a package URL has no '#' of
/// its own.
std::vector<std::string> PackageRefs(const std::vector<SbomPackage>& packages,
                                     const std::vector<std::string_view>& file_refs);

/// Writes the document for `r` into `*out`, two-space indented, with a
/// final line feed: bomFormat, specVersion "1.6", serialNumber, version 1,
/// metadata (component when there is a subject, timestamp when asked for,
/// and tools: tessary at the report's tool_version and tessary-report), and
/// the components in report order, each with name the entry's path, bom-ref
/// the path too or as RepeatRefs gives it, omniborId ["gitoid:blob:sha1:ID"],
/// swhid ["swh:1:cnt:ID"] and type "file"; in a report with digests also
/// hashes (SHA-1, SHA-256 and MD5 of the content), the gitoid:blob:sha256 id
/// first in omniborId, and the size as the property kSizeProperty. In a
/// scan of one file with a
/// subject, the name and bom-ref of the one component are the subject's
/// name instead of ".". With a subject, the serial number is that of the
/// report's SHA-1 followed by the subject's type, name and version, each
/// after a zero byte. Without digests no hashes: a blob id is the SHA-1 of
/// a header and the content, not of the content. A report of no entries
/// gives an empty
/// component list. With packages (PackagesOf), one component more for each,
/// after the files, of type "library" with bom-ref as PackageRefs gives
/// it, name, version and purl; and after the components, dependencies:
/// for each package its bom-ref and the bom-refs of the files it owns
/// (dependsOn), in report order. A file no package owns is in no
/// dependency. Fails for a brief report: it has no paths.
bool MakeSbom(const Report& r, const SbomOptions& options, std::string* out, std::string* err);

/// As above, handing the text to `sink` in pieces of about a megabyte, so
/// that the document of a large report is never held whole. Nothing reaches
/// `sink` when it fails.
bool MakeSbom(const Report& r, const SbomOptions& options, const TextSink& sink,
              std::string* err);

}  // namespace tessary::report_tool
