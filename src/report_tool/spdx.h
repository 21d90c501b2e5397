// An SPDX 2.3 JSON document from a detailed report with digests: one file
// for each entry, with its SHA1, SHA256 and MD5.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report_tool/report.h"
#include "report_tool/sbom.h"

namespace tessary::report_tool {

/// The package purpose of SPDX 2.3 for a CycloneDX component type: the same
/// word in upper case where SPDX has it, else OTHER.
std::string_view PackagePurpose(std::string_view component_type);

/// The SPDXID of a file whose bom-ref (its path, or as RepeatRefs gives it)
/// is `ref`: "SPDXRef-File-" and the SHA-1 of `ref` in hex, so that a file
/// keeps its id from one report to the next. Empty when the digest fails.
std::string FileSpdxId(std::string_view ref);

/// The SPDXID of the package whose package URL is `purl`: "SPDXRef-Deb-"
/// and the SHA-1 of `purl` in hex, the same in every document. Empty when
/// the digest fails.
std::string PackageSpdxId(std::string_view purl);

/// The entries of `r` that are members of an archive that is itself an
/// entry, each with that archive's entry: (archive, member), in report
/// order of the members. A member whose archive's path stands twice is
/// left out. `by_path` is IndicesByPath(r).
std::vector<std::pair<uint32_t, uint32_t>> ArchiveMembers(const Report& r,
                                                          const std::vector<uint32_t>& by_path);

/// Writes the document for `r` to `sink` in pieces, two-space indented, with
/// a final line feed: SPDXID "SPDXRef-DOCUMENT", creationInfo (created at
/// `created`, creators tessary at the report's tool_version and
/// tessary-report at options.tool_version), dataLicense CC0-1.0, a
/// documentNamespace that is the SerialNumber of "SPDX-2.3" and the
/// SerialName, files in report order (SPDXID as FileSpdxId gives it,
/// checksums SHA1, SHA256 and MD5, fileName "./" and the path), name the
/// subject's or "tessary scan", with a subject one package of its name,
/// version, purpose and verification code, relationships and spdxVersion
/// "SPDX-2.3". The document DESCRIBES the package, which CONTAINS each
/// file; without a subject it DESCRIBES each file. An archive that is an
/// entry CONTAINS each of its members (ArchiveMembers), in relationships
/// after those. In a scan of one file
/// with a subject, the file is "./" and the subject's name, as the
/// CycloneDX document names it. With packages (PackagesOf), one package
/// more for each, after the subject's: SPDXID as PackageSpdxId gives it,
/// name, versionInfo, downloadLocation NOASSERTION, filesAnalyzed false,
/// its package URL as a PACKAGE-MANAGER purl externalRef and purpose
/// LIBRARY; it CONTAINS each file it owns, in relationships after the
/// others. Fails, with nothing given to `sink`, for a
/// brief report or one with entries and no digests: SPDX needs a SHA1 of
/// each file's content, which a blob id is not.
bool MakeSpdx(const Report& r, const SbomOptions& options, time_t created, const TextSink& sink,
              std::string* err);

}  // namespace tessary::report_tool
