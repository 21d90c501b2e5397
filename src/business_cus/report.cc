#include "business_cus/report.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/blob_id.h"
#include "base/blob_id_set.h"
#include "base/hex.h"
#include "base/path.h"
#include "business_cus/reorder_window.h"
#include "business_cus/cache_writer.h"
#include "json/writer.h"

namespace tessary::business_cus {
namespace {

constexpr size_t kPiece = 1 << 20;           // written at a time
constexpr size_t kWindowBytes = 16 << 20;  // of entries waiting for earlier ones
// Where the entries stand: in "build", in the report's object.
constexpr int kEntryDepth = 2;

// The report's text as its entries come in list order, written a piece at
// a time.
class ReportText {
 public:
  explicit ReportText(base::ByteSink* out) : out_(out), w_(&text_) {
    text_.reserve(kPiece + (64 << 10));
    w_.BeginObject();
    w_.Key("build");
  }

  // Entries' texts as AppendDetailedEntry makes them.
  void Add(std::string_view entries) {
    if (entries.empty()) return;
    Open();
    w_.AppendElements(entries);
    if (text_.size() >= kPiece) Flush();
  }

  void AddId(const base::BlobId& id) {
    char hex[base::kBlobIdHexSize];
    base::WriteHex(id, hex);
    Open();
    w_.String(std::string_view(hex, sizeof hex));
    if (text_.size() >= kPiece) Flush();
  }

  bool Finish(std::string_view tool_version, std::string* err) {
    if (open_) {
      w_.EndArray();
    } else {
      w_.Null();
    }
    w_.Key("metadata");
    w_.BeginObject();
    w_.Key("tool_version");
    w_.String(tool_version);
    w_.EndObject();
    w_.EndObject();
    Flush();
    if (!ok_) *err = std::move(error_);
    return ok_;
  }

 private:
  // "build" is null until its first entry comes.
  void Open() {
    if (!open_) w_.BeginArray();
    open_ = true;
  }

  void Flush() {
    // After a failed write the rest goes nowhere. The writer only appends,
    // so what it wrote can go at any point.
    if (ok_) ok_ = out_->Write(text_, &error_);
    text_.clear();
  }

  base::ByteSink* out_;
  std::string text_;
  json::JsonWriter w_;
  bool open_ = false;
  bool ok_ = true;
  std::string error_;
};

// Writes `bytes` as a string of their lower-case hex digits.
void HexMember(json::JsonWriter* w, std::string_view key, std::span<const unsigned char> bytes) {
  char hex[2 * 32];
  w->Key(key);
  w->String(std::string_view(hex, static_cast<size_t>(base::WriteHex(bytes, hex) - hex)));
}

}  // namespace

void AppendDetailedEntry(std::string* out, std::string_view created_time,
                         std::string_view file_path, const base::BlobId& id,
                         const FileDigests* digests) {
  json::JsonWriter w = json::JsonWriter::Elements(out, kEntryDepth);
  w.BeginObject();
  w.Key("created_time");
  w.String(created_time);
  w.Key("file_path");
  w.String(file_path);
  if (digests) HexMember(&w, "gitoid_sha256", digests->gitoid_sha256);
  HexMember(&w, "hashcode", id);
  if (digests) {
    HexMember(&w, "md5", digests->md5);
    HexMember(&w, "sha1", digests->sha1);
    HexMember(&w, "sha256", digests->sha256);
    w.Key("size");
    w.Number(static_cast<unsigned long long>(digests->size));
  }
  w.EndObject();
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
