#include "business_cus/report.h"

#include "base/blob_id.h"
#include "base/path.h"
#include "base/time_format.h"
#include "json/writer.h"

namespace tessary::business_cus {

bool WriteReport(const ReportDocument& doc, base::ByteSink* out, std::string* err) {
  constexpr size_t kPiece = 1 << 20;
  std::string text;
  text.reserve(kPiece + 4096);
  json::JsonWriter w(&text);
  w.BeginObject();
  w.Key("build");
  if (doc.build.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    std::string id, rel;
    base::TimeFormatter times;
    for (size_t i = 0; i < doc.build.size(); ++i) {
      base::BlobIdToHex(doc.build.digest(i), &id);
      if (doc.brief) {
        w.String(id);
      } else {
        if (!base::Rel(doc.scan_path, doc.build.path(i), &rel)) rel.clear();
        w.BeginObject();
        w.Key("created_time");
        w.String(times.Format(doc.build.mtime(i)));
        w.Key("file_path");
        w.String(rel);
        w.Key("hashcode");
        w.String(id);
        w.EndObject();
      }
      // The writer only appends, so what it wrote can go at any point.
      if (text.size() >= kPiece) {
        if (!out->Write(text, err)) return false;
        text.clear();
      }
    }
    w.EndArray();
  }
  w.Key("metadata");
  w.BeginObject();
  w.Key("tool_version");
  w.String(doc.tool_version);
  w.EndObject();
  w.EndObject();
  return out->Write(text, err);
}

std::string ReportPath(const std::string& out_dir, const std::string& name) {
  return out_dir.empty() ? name : base::Join(out_dir, name);
}

}  // namespace tessary::business_cus
