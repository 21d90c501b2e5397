#include "report_tool/sarif.h"

#include <algorithm>

#include "base/blob_id.h"
#include "base/hex.h"
#include "base/sha1.h"
#include "json/writer.h"
#include "report_tool/report_path.h"

namespace tessary::report_tool {
namespace {

// The tool's page: the project has no web site, so its maintainers' address.
constexpr char kInformationUri[] = "mailto:tessary@tessary.dev";

// The key of the partial fingerprint; the number changes with what it hashes.
constexpr char kFingerprintKey[] = "tessaryBinary/v1";

// Bytes that a URI path holds as they are.
bool KeptInUri(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                        // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')':  // sub-delims
    case '*': case '+': case ',': case ';': case '=':
    case '@': case '/':
      return true;
    default:
      return false;
  }
}

// How many of each kind of result a log holds: the unexpected entries
// first, then those allowed with a reason, as many as there is room for.
struct Kept {
  size_t unexpected;
  size_t allowed;
};

Kept KeptOf(const CheckResult& found) {
  const size_t unexpected = std::min(found.unexpected.size(), kMaxSarifResults);
  return {unexpected, std::min(found.allowed.size(), kMaxSarifResults - unexpected)};
}

void WriteText(json::JsonWriter& w, std::string_view text) {
  w.BeginObject();
  w.Key("text");
  w.String(text);
  w.EndObject();
}

void WriteRule(json::JsonWriter& w) {
  w.BeginObject();
  w.Key("defaultConfiguration");
  w.BeginObject();
  w.Key("level");
  w.String("error");
  w.EndObject();
  w.Key("fullDescription");
  WriteText(w,
            "A binary file in the scanned tree that no allow file names, neither by its id nor "
            "by a pattern of its path.");
  w.Key("help");
  WriteText(w,
            "Take the file out of the tree, or allow it: add its id (gitoid:blob:sha1:ID, "
            "swh:1:cnt:ID or the 40 hex digits alone) or a pattern of its path to an allow "
            "file.");
  w.Key("id");
  w.String(kUnexpectedBinaryRule);
  w.Key("name");
  w.String("UnexpectedBinary");
  w.Key("shortDescription");
  WriteText(w, "A binary file that is not allowed.");
  w.EndObject();
}

// The URI of `path` below the prefix, or the prefix itself for the "." of
// a scan of one file.
std::string UriOf(std::string_view path, const SarifOptions& options) {
  if (options.uri_prefix.empty()) return PathToUri(path);
  if (path == ".") return PathToUri(options.uri_prefix);
  return PathToUri(options.uri_prefix) + "/" + PathToUri(path);
}

// Writes the result of entry `i`, allowed with `reason` unless it is null.
bool WriteResult(json::JsonWriter& w, const Report& r, uint32_t i, const std::string* reason,
                 const SarifOptions& options, std::string* err) {
  const std::string id = base::BlobIdToHex(r.ids[i]);
  const std::string_view path = r.Path(i);
  // A member of an archive is no file of the repository: it is located at
  // the archive's, and told from the other members by its path.
  const bool member = IsMemberPath(path);
  const std::string uri = UriOf(TreePart(path), options);
  // What the fingerprint hashes: the place and the content, a URI having no
  // line feed.
  base::BlobId fingerprint;
  if (!base::Sha1Of((member ? UriOf(path, options) : uri) + "\n" + id, &fingerprint)) {
    *err = "sha1: the digest of a fingerprint failed";
    return false;
  }
  w.BeginObject();
  w.Key("level");
  w.String("error");
  w.Key("locations");
  w.BeginArray();
  w.BeginObject();
  w.Key("physicalLocation");
  w.BeginObject();
  w.Key("artifactLocation");
  w.BeginObject();
  w.Key("uri");
  w.String(uri);
  w.EndObject();
  // A binary has no lines; its first stands for the whole file.
  w.Key("region");
  w.BeginObject();
  w.Key("startLine");
  w.Number(1);
  w.EndObject();
  w.EndObject();
  w.EndObject();
  w.EndArray();
  w.Key("message");
  if (reason == nullptr) {
    WriteText(w, "Unexpected binary " + std::string(path) + ", id " + id +
                     ": neither its id nor its path is allowed.");
  } else {
    WriteText(w, "Binary " + std::string(path) + ", id " + id +
                     ", allowed by an allow file: " + *reason);
  }
  w.Key("partialFingerprints");
  w.BeginObject();
  w.Key(kFingerprintKey);
  w.String(base::BlobIdToHex(fingerprint));
  w.EndObject();
  if (member) {
    w.Key("properties");
    w.BeginObject();
    w.Key(kMemberProperty);
    w.String(path.substr(TreePart(path).size() + kMemberSeparator.size()));
    w.EndObject();
  }
  w.Key("ruleId");
  w.String(kUnexpectedBinaryRule);
  w.Key("ruleIndex");
  w.Number(0);
  if (reason != nullptr) {
    w.Key("suppressions");
    w.BeginArray();
    w.BeginObject();
    w.Key("justification");
    w.String(*reason);
    w.Key("kind");
    w.String("external");
    w.EndObject();
    w.EndArray();
  }
  w.EndObject();
  return true;
}

void WriteNotification(json::JsonWriter& w, std::string_view note) {
  w.Key("invocations");
  w.BeginArray();
  w.BeginObject();
  w.Key("executionSuccessful");
  w.Bool(true);
  w.Key("toolExecutionNotifications");
  w.BeginArray();
  w.BeginObject();
  w.Key("level");
  w.String("warning");
  w.Key("message");
  WriteText(w, note);
  w.EndObject();
  w.EndArray();
  w.EndObject();
  w.EndArray();
}

}  // namespace

std::string PathToUri(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  // A member an archive names ".." must not climb out of the URI's base:
  // written "%2E%2E", it is a name, not a step up.
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '.' && (i == 0 || path[i - 1] == '/') && path.substr(i, 2) == ".." &&
        (i + 2 == path.size() || path[i + 2] == '/')) {
      out += "%2E%2E";
      ++i;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    if (KeptInUri(b)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      base::AppendHexDigits(&out, b, 2, base::HexCase::kUpper);
    }
  }
  return out;
}

std::string SarifCutNote(const CheckResult& found) {
  const Kept kept = KeptOf(found);
  if (kept.unexpected == found.unexpected.size() && kept.allowed == found.allowed.size()) {
    return "";
  }
  std::string note = "the log holds the first " + std::to_string(kept.unexpected) + " of " +
                     std::to_string(found.unexpected.size()) + " unexpected binaries";
  if (!found.allowed.empty()) {
    note += " and " + std::to_string(kept.allowed) + " of " +
            std::to_string(found.allowed.size()) + " allowed with a reason";
  }
  return note + ", as GitHub takes at most " + std::to_string(kMaxSarifResults) +
         " results a run";
}

bool WriteSarif(const Report& r, const CheckResult& found, const std::vector<std::string>& reasons,
                const SarifOptions& options, const TextSink& sink, std::string* err) {
  const Kept kept = KeptOf(found);
  TextPieces pieces(sink);
  json::JsonWriter w(pieces.text());
  w.BeginObject();
  w.Key("$schema");
  w.String("https://json.schemastore.org/sarif-2.1.0.json");
  w.Key("runs");
  w.BeginArray();
  w.BeginObject();
  if (!options.category.empty()) {
    w.Key("automationDetails");
    w.BeginObject();
    w.Key("id");
    w.String(options.category + "/");
    w.EndObject();
  }
  if (const std::string note = SarifCutNote(found); !note.empty()) WriteNotification(w, note);
  w.Key("results");
  if (kept.unexpected + kept.allowed == 0) {
    w.EmptyArray();
  } else {
    w.BeginArray();
    // Both lists in report order, merged.
    size_t u = 0, a = 0;
    while (u < kept.unexpected || a < kept.allowed) {
      const bool unexpected = a == kept.allowed ||
                              (u < kept.unexpected && found.unexpected[u] < found.allowed[a].entry);
      const bool ok = unexpected
                          ? WriteResult(w, r, found.unexpected[u++], nullptr, options, err)
                          : WriteResult(w, r, found.allowed[a].entry,
                                        &reasons[found.allowed[a].reason], options, err);
      if (!ok) return false;
      if (!unexpected) ++a;
      pieces.Flush();
    }
    w.EndArray();
  }
  w.Key("tool");
  w.BeginObject();
  w.Key("driver");
  w.BeginObject();
  w.Key("informationUri");
  w.String(kInformationUri);
  w.Key("name");
  w.String("tessary-report");
  w.Key("rules");
  w.BeginArray();
  WriteRule(w);
  w.EndArray();
  w.Key("version");
  w.String(options.tool_version);
  w.EndObject();
  w.EndObject();
  w.EndObject();
  w.EndArray();
  w.Key("version");
  w.String("2.1.0");
  w.EndObject();
  pieces.text()->push_back('\n');
  pieces.Finish();
  return true;
}

bool FormatSarif(const Report& r, const CheckResult& found, const std::vector<std::string>& reasons,
                 const SarifOptions& options, std::string* out, std::string* err) {
  out->clear();
  return WriteSarif(r, found, reasons, options,
                    [out](std::string_view piece) { out->append(piece); }, err);
}

}  // namespace tessary::report_tool
