#include "report_tool/check.h"

#include "base/blob_id.h"
#include "base/glob.h"
#include "base/hex.h"
#include "json/writer.h"
#include "report_tool/shown_path.h"

namespace tessary::report_tool {
namespace {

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

void WriteResult(json::JsonWriter& w, const Report& r, uint32_t i, std::string* id) {
  base::BlobIdToHex(r.ids[i], id);
  const bool detailed = r.kind == Report::Kind::kDetailed;
  w.BeginObject();
  w.Key("level");
  w.String("error");
  if (detailed) {
    w.Key("locations");
    w.BeginArray();
    w.BeginObject();
    w.Key("physicalLocation");
    w.BeginObject();
    w.Key("artifactLocation");
    w.BeginObject();
    w.Key("uri");
    w.String(PathToUri(r.Path(i)));
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.EndArray();
  }
  w.Key("message");
  if (detailed) {
    WriteText(w, "Unexpected binary " + std::string(r.Path(i)) + ", id " + *id +
                     ": neither its id nor its path is allowed.");
  } else {
    WriteText(w, "Unexpected binary, id " + *id +
                     ": its id is not allowed (a brief report has no paths).");
  }
  w.Key("ruleId");
  w.String(kUnexpectedBinaryRule);
  w.Key("ruleIndex");
  w.Number(0);
  w.EndObject();
}

}  // namespace

std::vector<uint32_t> Unexpected(const Report& r, const AllowList& allow) {
  std::vector<uint32_t> out;
  const bool by_path = r.kind == Report::Kind::kDetailed && !allow.patterns.empty();
  std::vector<std::string_view> parts;
  for (size_t i = 0; i < r.size(); ++i) {
    if (allow.AllowsId(r.ids[i])) continue;
    if (by_path) {
      base::SplitPath(r.Path(i), &parts);
      if (allow.AllowsPath(parts)) continue;
    }
    out.push_back(static_cast<uint32_t>(i));
  }
  return out;
}

std::string FormatCheckText(const Report& r, const std::vector<uint32_t>& unexpected) {
  std::string out;
  for (const uint32_t i : unexpected) {
    base::AppendHex(&out, r.ids[i]);
    if (r.kind == Report::Kind::kDetailed) {
      out.push_back('\t');
      AppendShownPath(&out, r.Path(i));
    }
    out.push_back('\n');
  }
  return out;
}

std::string PathToUri(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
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

void WriteSarif(const Report& r, const std::vector<uint32_t>& unexpected,
                std::string_view tool_version, const TextSink& sink) {
  constexpr size_t kPiece = 1 << 20;
  std::string text;
  json::JsonWriter w(&text);
  w.BeginObject();
  w.Key("$schema");
  w.String("https://json.schemastore.org/sarif-2.1.0.json");
  w.Key("runs");
  w.BeginArray();
  w.BeginObject();
  w.Key("results");
  if (unexpected.empty()) {
    w.EmptyArray();
  } else {
    w.BeginArray();
    std::string id;
    for (const uint32_t i : unexpected) {
      WriteResult(w, r, i, &id);
      // The writer only appends, so what it wrote can go at any point.
      if (text.size() >= kPiece) {
        sink(text);
        text.clear();
      }
    }
    w.EndArray();
  }
  w.Key("tool");
  w.BeginObject();
  w.Key("driver");
  w.BeginObject();
  w.Key("name");
  w.String("tessary-report");
  w.Key("rules");
  w.BeginArray();
  WriteRule(w);
  w.EndArray();
  w.Key("version");
  w.String(tool_version);
  w.EndObject();
  w.EndObject();
  w.EndObject();
  w.EndArray();
  w.Key("version");
  w.String("2.1.0");
  w.EndObject();
  text.push_back('\n');
  sink(text);
}

std::string FormatSarif(const Report& r, const std::vector<uint32_t>& unexpected,
                        std::string_view tool_version) {
  std::string out;
  WriteSarif(r, unexpected, tool_version, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace tessary::report_tool
