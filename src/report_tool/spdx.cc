#include "report_tool/spdx.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "base/blob_id.h"
#include "base/hex.h"
#include "base/sha1.h"
#include "json/writer.h"
#include "report_tool/report_path.h"

namespace tessary::report_tool {
namespace {

constexpr std::string_view kPackageId = "SPDXRef-Package";

std::string Hex(std::span<const unsigned char> bytes) {
  std::string out;
  base::AppendHex(&out, bytes);
  return out;
}

void WriteChecksum(json::JsonWriter& w, std::string_view algorithm,
                   std::span<const unsigned char> bytes) {
  w.BeginObject();
  w.Key("algorithm");
  w.String(algorithm);
  w.Key("checksumValue");
  w.String(Hex(bytes));
  w.EndObject();
}

void WriteRelationship(json::JsonWriter& w, std::string_view from, std::string_view type,
                       std::string_view to) {
  w.BeginObject();
  w.Key("relatedSpdxElement");
  w.String(to);
  w.Key("relationshipType");
  w.String(type);
  w.Key("spdxElementId");
  w.String(from);
  w.EndObject();
}

// SPDX 2.3, 7.9: the SHA1 of the files' SHA1s in hex, sorted and joined.
bool VerificationCode(const Report& r, std::string* code) {
  std::vector<std::string> sums;
  sums.reserve(r.digests.size());
  for (const Report::Digests& d : r.digests) sums.push_back(Hex(d.sha1));
  std::sort(sums.begin(), sums.end());
  std::string joined;
  joined.reserve(sums.size() * base::kBlobIdHexSize);
  for (const std::string& s : sums) joined += s;
  base::BlobId sha1;
  if (!base::Sha1Of(joined, &sha1)) return false;
  *code = Hex(sha1);
  return true;
}

}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> ArchiveMembers(const Report& r,
                                                          const std::vector<uint32_t>& by_path) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (size_t i = 0; i < r.size(); ++i) {
    const std::string_view archive = ArchiveOf(r.Path(i));
    if (archive.empty()) continue;
    const auto first = std::lower_bound(by_path.begin(), by_path.end(), archive,
                                        [&r](uint32_t k, std::string_view p) {
                                          return ComparePaths(r.Path(k), p) < 0;
                                        });
    // A path given twice could be either archive: such members are left
    // to the document.
    if (first == by_path.end() || r.Path(*first) != archive ||
        (first + 1 != by_path.end() && r.Path(first[1]) == archive)) {
      continue;
    }
    out.emplace_back(*first, static_cast<uint32_t>(i));
  }
  return out;
}

std::string_view PackagePurpose(std::string_view component_type) {
  static constexpr std::pair<std::string_view, std::string_view> kSame[] = {
      {"application", "APPLICATION"}, {"framework", "FRAMEWORK"},
      {"library", "LIBRARY"},         {"container", "CONTAINER"},
      {"operating-system", "OPERATING-SYSTEM"}, {"device", "DEVICE"},
      {"firmware", "FIRMWARE"},       {"file", "FILE"}};
  for (const auto& [type, purpose] : kSame) {
    if (type == component_type) return purpose;
  }
  return "OTHER";
}

std::string FileSpdxId(std::string_view ref) {
  base::BlobId sha1;
  if (!base::Sha1Of(ref, &sha1)) return {};
  return "SPDXRef-File-" + Hex(sha1);
}

std::string PackageSpdxId(std::string_view purl) {
  base::BlobId sha1;
  if (!base::Sha1Of(purl, &sha1)) return {};
  return "SPDXRef-Deb-" + Hex(sha1);
}

bool MakeSpdx(const Report& r, const SbomOptions& options, time_t created, const TextSink& sink,
              std::string* err) {
  if (r.kind == Report::Kind::kBrief) {
    *err = kBriefHasNoFiles;
    return false;
  }
  if (r.size() != 0 && !r.has_digests()) {
    *err =
        "SPDX 2.3 needs each file's SHA1, which a report has only when made with "
        "tessary -digests";
    return false;
  }
  // The ids first: each must be different, and the relationships name them
  // again.
  const std::vector<uint32_t> by_path = IndicesByPath(r);
  const std::vector<RepeatRef> repeats = RepeatRefs(r, by_path);
  const bool name_the_file = options.subject && IsOneFileScan(r);
  std::vector<std::string> ids;
  ids.reserve(r.size());
  for (const std::string_view ref : FileRefs(r, repeats, options)) {
    ids.push_back(FileSpdxId(ref));
    if (ids.back().empty()) {
      *err = "sha1: digest failed";
      return false;
    }
  }
  // Package URLs are different, and so are their ids, which no file's is.
  const std::vector<SbomPackage> packages = PackagesOf(options);
  std::vector<std::string> package_ids;
  for (const SbomPackage& p : packages) {
    package_ids.push_back(PackageSpdxId(p.purl));
    if (package_ids.back().empty()) {
      *err = "sha1: digest failed";
      return false;
    }
  }
  {
    std::vector<std::string_view> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      *err = "two of its paths give one SPDXID";
      return false;
    }
  }
  const std::string serial =
      SerialNumber("SPDX-2.3" + SerialName(r, options.subject, packages));
  std::string code;
  if (serial.empty() || (options.subject && !VerificationCode(r, &code))) {
    *err = "sha1: digest failed";
    return false;
  }

  TextPieces pieces(sink);
  json::JsonWriter w(pieces.text());
  w.BeginObject();
  w.Key("SPDXID");
  w.String("SPDXRef-DOCUMENT");
  w.Key("creationInfo");
  w.BeginObject();
  w.Key("created");
  w.String(UtcTimestamp(created));
  w.Key("creators");
  w.BeginArray();
  // The scanner, as the report names its version, and this program.
  w.String("Tool: tessary-" + r.tool_version);
  w.String("Tool: tessary-report-" + options.tool_version);
  w.EndArray();
  w.EndObject();
  w.Key("dataLicense");
  w.String("CC0-1.0");
  w.Key("documentNamespace");
  w.String(serial);
  w.Key("files");
  if (r.size() == 0) {
    w.EmptyArray();
  } else {
    w.BeginArray();
    for (size_t i = 0; i < r.size(); ++i) {
      const Report::Digests& d = r.digests[i];
      w.BeginObject();
      w.Key("SPDXID");
      w.String(ids[i]);
      w.Key("checksums");
      w.BeginArray();
      WriteChecksum(w, "SHA1", d.sha1);
      WriteChecksum(w, "SHA256", d.sha256);
      WriteChecksum(w, "MD5", d.md5);
      w.EndArray();
      w.Key("fileName");
      w.String("./" + std::string(name_the_file ? options.subject->name : r.Path(i)));
      w.EndObject();
      pieces.Flush();
    }
    w.EndArray();
  }
  w.Key("name");
  w.String(options.subject ? std::string_view(options.subject->name) : "tessary scan");
  if (options.subject || !packages.empty()) {
    w.Key("packages");
    w.BeginArray();
  }
  if (options.subject) {
    w.BeginObject();
    w.Key("SPDXID");
    w.String(kPackageId);
    w.Key("downloadLocation");
    w.String("NOASSERTION");
    w.Key("name");
    w.String(options.subject->name);
    w.Key("packageVerificationCode");
    w.BeginObject();
    w.Key("packageVerificationCodeValue");
    w.String(code);
    w.EndObject();
    w.Key("primaryPackagePurpose");
    const std::string_view type = options.subject->type.empty()
                                      ? (IsOneFileScan(r) ? "file" : "application")
                                      : std::string_view(options.subject->type);
    w.String(PackagePurpose(type));
    if (!options.subject->version.empty()) {
      w.Key("versionInfo");
      w.String(options.subject->version);
    }
    w.EndObject();
  }
  for (size_t k = 0; k < packages.size(); ++k) {
    w.BeginObject();
    w.Key("SPDXID");
    w.String(package_ids[k]);
    w.Key("downloadLocation");
    w.String("NOASSERTION");
    w.Key("externalRefs");
    w.BeginArray();
    w.BeginObject();
    w.Key("referenceCategory");
    w.String("PACKAGE-MANAGER");
    w.Key("referenceLocator");
    w.String(packages[k].purl);
    w.Key("referenceType");
    w.String("purl");
    w.EndObject();
    w.EndArray();
    // The document has the report's files of it, not all of them.
    w.Key("filesAnalyzed");
    w.Bool(false);
    w.Key("name");
    w.String(packages[k].name);
    w.Key("primaryPackagePurpose");
    w.String("LIBRARY");
    w.Key("versionInfo");
    w.String(packages[k].version);
    w.EndObject();
  }
  if (options.subject || !packages.empty()) w.EndArray();
  w.Key("relationships");
  if (!options.subject && r.size() == 0) {
    w.EmptyArray();
  } else {
    w.BeginArray();
    if (options.subject) WriteRelationship(w, "SPDXRef-DOCUMENT", "DESCRIBES", kPackageId);
    const std::string_view from = options.subject ? kPackageId : "SPDXRef-DOCUMENT";
    const std::string_view type = options.subject ? "CONTAINS" : "DESCRIBES";
    for (const std::string& id : ids) {
      WriteRelationship(w, from, type, id);
      pieces.Flush();
    }
    for (const auto& [archive, member] : ArchiveMembers(r, by_path)) {
      WriteRelationship(w, ids[archive], "CONTAINS", ids[member]);
      pieces.Flush();
    }
    for (size_t k = 0; k < packages.size(); ++k) {
      for (const uint32_t i : packages[k].files) {
        WriteRelationship(w, package_ids[k], "CONTAINS", ids[i]);
        pieces.Flush();
      }
    }
    w.EndArray();
  }
  w.Key("spdxVersion");
  w.String("SPDX-2.3");
  w.EndObject();
  pieces.text()->push_back('\n');
  pieces.Finish();
  return true;
}

}  // namespace tessary::report_tool
