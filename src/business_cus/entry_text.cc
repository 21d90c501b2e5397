#include "business_cus/entry_text.h"

#include "base/path.h"
#include "business_cus/report.h"

namespace tessary::business_cus {
namespace {

void Add(bool brief, const std::string& key, std::string_view file_path, time_t mtime,
         const base::BlobId& id, const FileDigests* digests, std::string_view record,
         WorkerState* w) {
  ++w->selected;
  if (brief) {
    w->found.Add(key, EntryChunk::Kind::kEntry, id, {}, record);
    return;
  }
  w->text.clear();
  AppendDetailedEntry(&w->text, w->times.Format(mtime), file_path, id, digests);
  w->found.Add(key, EntryChunk::Kind::kEntry, id, w->text, record);
}

}  // namespace

void AddSelected(bool brief, std::string_view scan_path, const std::string& key,
                 std::string_view path, time_t mtime, const base::BlobId& id,
                 const FileDigests* digests, WorkerState* w) {
  if (!brief && !base::Rel(scan_path, path, &w->rel)) w->rel.clear();
  Add(brief, key, w->rel, mtime, id, digests, w->record, w);
}

void AddMember(bool brief, const std::string& key, std::string_view file_path, time_t mtime,
               const base::BlobId& id, const FileDigests* digests, WorkerState* w) {
  Add(brief, key, file_path, mtime, id, digests, {}, w);
}

}  // namespace tessary::business_cus
