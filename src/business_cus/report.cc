#include "business_cus/report.h"

#include <utility>

#include "base/blob_id_set.h"
#include "base/path.h"
#include "business_cus/reorder_window.h"
#include "business_cus/cache_writer.h"
#include "json/writer.h"

namespace tessary::business_cus {
namespace {

constexpr size_t kPiece = 1 << 20;           // written at a time
constexpr size_t kWindowBytes = 16 << 20;  // of entries waiting for earlier ones

// The report's text as its entries come in list order, written a piece at
// a time.
class ReportText {
 public:
  explicit ReportText(base::ByteSink* out) : out_(out) {
    text_.reserve(kPiece + (64 << 10));
    text_ = "{\n  \"build\": ";
  }

  // Entries' texts, each starting with the comma that follows the one
  // before; the first follows the list's opening bracket instead.
  void Add(std::string_view entries) {
    if (entries.empty()) return;
    if (first_) {
      text_.push_back('[');
      entries.remove_prefix(1);
      first_ = false;
    }
    text_.append(entries);
    if (text_.size() >= kPiece) Flush();
  }

  void AddId(const base::BlobId& id) {
    char entry[] = ",\n    \"0123456789012345678901234567890123456789\"";
    base::WriteHex(id, entry + 7);
    Add(std::string_view(entry, sizeof entry - 1));
  }

  bool Finish(std::string_view tool_version, std::string* err) {
    text_.append(first_ ? "null" : "\n  ]");
    text_.append(",\n  \"metadata\": {\n    \"tool_version\": ");
    json::AppendJsonString(&text_, tool_version);
    text_.append("\n  }\n}");
    Flush();
    if (!ok_) *err = std::move(error_);
    return ok_;
  }

 private:
  void Flush() {
    // After a failed write the rest goes nowhere.
    if (ok_) ok_ = out_->Write(text_, &error_);
    text_.clear();
  }

  base::ByteSink* out_;
  std::string text_;
  bool first_ = true;
  bool ok_ = true;
  std::string error_;
};

}  // namespace

void AppendDetailedEntry(std::string* out, std::string_view created_time,
                         std::string_view file_path, const base::BlobId& id) {
  out->append(",\n    {\n      \"created_time\": ");
  json::AppendJsonString(out, created_time);
  out->append(",\n      \"file_path\": ");
  json::AppendJsonString(out, file_path);
  out->append(",\n      \"hashcode\": \"");
  const size_t at = out->size();
  out->resize(at + base::kBlobIdHexSize);
  base::WriteHex(id, out->data() + at);
  out->append("\"\n    }");
}

bool WriteReport(ReportDocument* doc, const std::string& spill_dir, base::ByteSink* out,
                 ScanError* err) {
  ReportText text(out);
  ReorderWindow window(kWindowBytes, spill_dir);
  base::BlobIdSet ids;  // brief: those written already
  const ReorderWindow::Emit emit = [&](const EntryChunk& c, size_t begin, size_t end) {
    if (doc->cache && c.records() != 0) {
      for (size_t i = begin; i < end; ++i) {
        if (const std::string_view r = c.record(i); !r.empty()) doc->cache->Add(r);
      }
    }
    // A record alone has no text, so the texts stay those of the entries.
    if (!doc->brief && c.skipped() == 0) {
      text.Add(c.texts(begin, end));
      return;
    }
    for (size_t i = begin; i < end; ++i) {
      if (c.kind(i) == EntryChunk::Kind::kRecord) continue;
      if (c.kind(i) == EntryChunk::Kind::kSkipped || c.kind(i) == EntryChunk::Kind::kSkippedDir) {
        doc->skipped.emplace_back(c.text(i));
        if (c.kind(i) == EntryChunk::Kind::kSkippedDir) ++doc->skipped_dirs;
      } else if (!doc->brief) {
        text.Add(c.text(i));
      } else if (ids.Insert(c.id(i))) {
        text.AddId(c.id(i));
      }
    }
  };
  std::string window_error;
  if (doc->build) {
    Taken taken;
    for (bool more = true; more;) {
      more = doc->build->Take(&taken);
      // Once the scan has failed nothing it found is written.
      if (!taken.failing && window_error.empty()) {
        for (EntryChunk& c : taken.chunks) window.Add(std::move(c));
        window.Release(taken.complete, emit, &window_error);
      }
      taken.chunks.clear();
    }
    if (!doc->build->Finish(err)) return false;
  }
  std::string sink_error;
  if (!window_error.empty() || !text.Finish(doc->tool_version, &sink_error)) {
    *err = {window_error.empty() ? std::move(sink_error) : std::move(window_error), false};
    return false;
  }
  return true;
}

std::string ReportPath(const std::string& out_dir, const std::string& name) {
  return out_dir.empty() ? name : base::Join(out_dir, name);
}

}  // namespace tessary::business_cus
