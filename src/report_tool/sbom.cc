#include "report_tool/sbom.h"

#include <algorithm>
#include <span>
#include <unordered_set>
#include <utility>

#include "base/blob_id.h"
#include "base/hex.h"
#include "base/sha1.h"
#include "json/writer.h"

namespace tessary::report_tool {
namespace {

// This program's namespace for name-based UUIDs, made once at random.
constexpr uint8_t kNamespace[16] = {0xfc, 0xc5, 0x08, 0xbe, 0xd2, 0x07, 0x4c, 0x78,
                                    0xab, 0x23, 0x06, 0x73, 0x13, 0xe0, 0x8c, 0xa6};

// The type metadata.component gets.
std::string_view SubjectType(const Report& r, const SbomSubject& subject) {
  if (!subject.type.empty()) return subject.type;
  return IsOneFileScan(r) ? "file" : "application";
}

void WriteTool(json::JsonWriter& w, std::string_view name, std::string_view version) {
  w.BeginObject();
  w.Key("name");
  w.String(name);
  w.Key("type");
  w.String("application");
  if (!version.empty()) {
    w.Key("version");
    w.String(version);
  }
  w.EndObject();
}

std::string Hex(std::span<const unsigned char> bytes) {
  std::string out;
  base::AppendHex(&out, bytes);
  return out;
}

void WriteHash(json::JsonWriter& w, std::string_view alg, std::span<const unsigned char> bytes) {
  w.BeginObject();
  w.Key("alg");
  w.String(alg);
  w.Key("content");
  w.String(Hex(bytes));
  w.EndObject();
}

}  // namespace

const std::vector<std::string_view> kComponentTypes = {
    "application", "framework", "library", "container", "platform",
    "operating-system", "device", "device-driver", "firmware", "file",
    "machine-learning-model", "data", "cryptographic-asset"};

bool IsOneFileScan(const Report& r) {
  return r.kind == Report::Kind::kDetailed && r.size() == 1 && r.Path(0) == ".";
}

namespace {

void AppendLength(std::string* out, uint64_t n) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(n >> (8 * i)));
}

void AppendCounted(std::string* out, std::string_view s) {
  AppendLength(out, s.size());
  out->append(s);
}

}  // namespace

std::string SerialName(const Report& r, const std::optional<SbomSubject>& subject,
                       const std::vector<SbomPackage>& packages) {
  std::string name;
  AppendCounted(&name, r.tool_version);
  AppendLength(&name, r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    name.append(r.ids[i].begin(), r.ids[i].end());
    AppendCounted(&name, r.kind == Report::Kind::kDetailed ? r.Path(i) : std::string_view());
    if (r.has_digests()) {
      const Report::Digests& d = r.digests[i];
      name.append(d.gitoid_sha256.begin(), d.gitoid_sha256.end());
      name.append(d.sha256.begin(), d.sha256.end());
      name.append(d.sha1.begin(), d.sha1.end());
      name.append(d.md5.begin(), d.md5.end());
      AppendLength(&name, d.size);
    }
  }
  if (subject) {
    for (const std::string_view field :
         {SubjectType(r, *subject), std::string_view(subject->name),
          std::string_view(subject->version)}) {
      AppendCounted(&name, field);
    }
  }
  // Without packages the name is what it was before there were any.
  if (!packages.empty()) {
    AppendLength(&name, packages.size());
    for (const SbomPackage& p : packages) {
      AppendCounted(&name, p.purl);
      AppendLength(&name, p.files.size());
      for (const uint32_t i : p.files) AppendLength(&name, i);
    }
  }
  return name;
}

std::string SerialNumber(std::string_view name) {
  // RFC 4122, 4.3: the SHA-1 of the namespace and the name, its first 16
  // bytes with the version and variant bits set.
  std::string input(std::begin(kNamespace), std::end(kNamespace));
  input.append(name);
  base::BlobId sha1;
  if (!base::Sha1Of(input, &sha1)) return {};
  uint8_t* const digest = sha1.data();
  digest[6] = static_cast<uint8_t>((digest[6] & 0x0f) | 0x50);
  digest[8] = static_cast<uint8_t>((digest[8] & 0x3f) | 0x80);
  // The 16 bytes in groups of 4, 2, 2, 2 and 6.
  static constexpr size_t kGroups[] = {4, 2, 2, 2, 6};
  std::string out = "urn:uuid:";
  const uint8_t* group_start = digest;
  for (const size_t group : kGroups) {
    if (group_start != digest) out.push_back('-');
    base::AppendHex(&out, {group_start, group});
    group_start += group;
  }
  return out;
}

std::string UtcTimestamp(time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::vector<RepeatRef> RepeatRefs(const Report& r, const std::vector<uint32_t>& by_path) {
  std::vector<RepeatRef> refs;
  // Whether `s` is a path of the report: by_path is sorted.
  const auto is_path = [&r, &by_path](std::string_view s) {
    const auto it = std::lower_bound(by_path.begin(), by_path.end(), s,
                                     [&r](uint32_t i, std::string_view p) {
                                       return ComparePaths(r.Path(i), p) < 0;
                                     });
    return it != by_path.end() && r.Path(*it) == s;
  };
  // Entries with one path are next to each other in by_path, in report
  // order.
  for (size_t k = 0; k < by_path.size();) {
    const std::string_view path = r.Path(by_path[k]);
    uint64_t n = 2;
    for (++k; k < by_path.size() && r.Path(by_path[k]) == path; ++k) {
      std::string ref;
      do {
        ref = std::string(path) + "#" + std::to_string(n++);
      } while (is_path(ref));
      refs.push_back(RepeatRef{by_path[k], std::move(ref)});
    }
  }
  std::sort(refs.begin(), refs.end(),
            [](const RepeatRef& a, const RepeatRef& b) { return a.index < b.index; });
  return refs;
}

std::vector<std::string_view> FileRefs(const Report& r, const std::vector<RepeatRef>& repeats,
                                       const SbomOptions& options) {
  // A scan of one file lists it as "."; the subject's name says which file.
  const bool name_the_file = options.subject && IsOneFileScan(r);
  std::vector<std::string_view> refs;
  refs.reserve(r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    refs.push_back(name_the_file ? std::string_view(options.subject->name) : r.Path(i));
  }
  for (const RepeatRef& repeat : repeats) refs[repeat.index] = repeat.ref;
  return refs;
}

std::vector<std::string> PackageRefs(const std::vector<SbomPackage>& packages,
                                     const std::vector<std::string_view>& file_refs) {
  std::vector<std::string> refs;
  if (packages.empty()) return refs;
  const std::unordered_set<std::string_view> taken(file_refs.begin(), file_refs.end());
  for (const SbomPackage& p : packages) {
    std::string ref = p.purl;
    for (uint64_t n = 2; taken.contains(ref); ++n) ref = p.purl + "#" + std::to_string(n);
    refs.push_back(std::move(ref));
  }
  return refs;
}

std::vector<SbomPackage> PackagesOf(const SbomOptions& options) {
  if (options.db == nullptr || options.placed == nullptr) return {};
  return OwningPackages(*options.db, *options.placed, options.os);
}

const char kBriefHasNoFiles[] =
    "a brief report lists ids without paths, so its files cannot be named; "
    "make a detailed report with tessary -brief=false";

bool MakeSbom(const Report& r, const SbomOptions& options, std::string* out, std::string* err) {
  out->clear();
  return MakeSbom(
      r, options, [out](std::string_view piece) { out->append(piece); }, err);
}

bool MakeSbom(const Report& r, const SbomOptions& options, const TextSink& sink,
              std::string* err) {
  if (r.kind == Report::Kind::kBrief) {
    *err = kBriefHasNoFiles;
    return false;
  }
  // bom-refs must be unique, and a path may stand more than once: tessary
  // writes each byte of a name that is not valid UTF-8 as U+FFFD.
  const std::vector<RepeatRef> repeats = RepeatRefs(r, IndicesByPath(r));
  const std::vector<std::string_view> refs = FileRefs(r, repeats, options);
  const std::vector<SbomPackage> packages = PackagesOf(options);
  const std::vector<std::string> package_refs = PackageRefs(packages, refs);
  const bool name_the_file = options.subject && IsOneFileScan(r);
  TextPieces pieces(sink);
  json::JsonWriter w(pieces.text());
  w.BeginObject();
  w.Key("$schema");
  w.String("http://cyclonedx.org/schema/bom-1.6.schema.json");
  w.Key("bomFormat");
  w.String("CycloneDX");
  w.Key("components");
  if (r.size() == 0) {
    w.EmptyArray();
  } else {
    w.BeginArray();
    std::string id;
    for (size_t i = 0; i < r.size(); ++i) {
      const std::string_view path = name_the_file ? options.subject->name : r.Path(i);
      base::BlobIdToHex(r.ids[i], &id);
      w.BeginObject();
      w.Key("bom-ref");
      w.String(refs[i]);
      const Report::Digests* const d = r.has_digests() ? &r.digests[i] : nullptr;
      if (d != nullptr) {
        w.Key("hashes");
        w.BeginArray();
        WriteHash(w, "SHA-1", d->sha1);
        WriteHash(w, "SHA-256", d->sha256);
        WriteHash(w, "MD5", d->md5);
        w.EndArray();
      }
      w.Key("name");
      w.String(path);
      w.Key("omniborId");
      w.BeginArray();
      if (d != nullptr) w.String("gitoid:blob:sha256:" + Hex(d->gitoid_sha256));
      w.String("gitoid:blob:sha1:" + id);
      w.EndArray();
      if (d != nullptr) {
        w.Key("properties");
        w.BeginArray();
        w.BeginObject();
        w.Key("name");
        w.String(kSizeProperty);
        w.Key("value");
        w.String(std::to_string(d->size));
        w.EndObject();
        w.EndArray();
      }
      w.Key("swhid");
      w.BeginArray();
      w.String("swh:1:cnt:" + id);
      w.EndArray();
      w.Key("type");
      w.String("file");
      w.EndObject();
      pieces.Flush();
    }
    for (size_t k = 0; k < packages.size(); ++k) {
      w.BeginObject();
      w.Key("bom-ref");
      w.String(package_refs[k]);
      w.Key("name");
      w.String(packages[k].name);
      w.Key("purl");
      w.String(packages[k].purl);
      w.Key("type");
      w.String("library");
      w.Key("version");
      w.String(packages[k].version);
      w.EndObject();
    }
    w.EndArray();
  }
  // Each package depends on the files it owns, which stay components of
  // their own: a file that two packages own could not be nested in both.
  if (!packages.empty()) {
    w.Key("dependencies");
    w.BeginArray();
    for (size_t k = 0; k < packages.size(); ++k) {
      w.BeginObject();
      w.Key("dependsOn");
      w.BeginArray();
      for (const uint32_t i : packages[k].files) {
        w.String(refs[i]);
        pieces.Flush();
      }
      w.EndArray();
      w.Key("ref");
      w.String(package_refs[k]);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("metadata");
  w.BeginObject();
  if (options.subject) {
    w.Key("component");
    w.BeginObject();
    w.Key("name");
    w.String(options.subject->name);
    w.Key("type");
    w.String(SubjectType(r, *options.subject));
    if (!options.subject->version.empty()) {
      w.Key("version");
      w.String(options.subject->version);
    }
    w.EndObject();
  }
  if (options.timestamp) {
    w.Key("timestamp");
    w.String(UtcTimestamp(*options.timestamp));
  }
  w.Key("tools");
  w.BeginObject();
  w.Key("components");
  w.BeginArray();
  // The scanner, as the report names its version, and this program.
  WriteTool(w, "tessary", r.tool_version);
  WriteTool(w, "tessary-report", options.tool_version);
  w.EndArray();
  w.EndObject();
  w.EndObject();
  w.Key("serialNumber");
  const std::string serial = SerialNumber(SerialName(r, options.subject, packages));
  if (serial.empty()) {
    *err = "sha1: digest failed";
    return false;
  }
  w.String(serial);
  w.Key("specVersion");
  w.String("1.6");
  w.Key("version");
  w.Number(1);
  w.EndObject();
  pieces.text()->push_back('\n');
  pieces.Finish();
  return true;
}

}  // namespace tessary::report_tool
