#include "business_cus/entry_text.h"

#include "base/path.h"
#include "business_cus/report.h"

namespace tessary::business_cus {

void AddSelected(bool brief, std::string_view scan_path, const std::string& key,
                 std::string_view path, time_t mtime, const base::BlobId& id,
                 const FileDigests* digests, WorkerState* w) {
  ++w->selected;
  if (brief) {
    w->found.Add(key, EntryChunk::Kind::kEntry, id, {}, w->record);
    return;
  }
  if (!base::Rel(scan_path, path, &w->rel)) w->rel.clear();
  w->text.clear();
  AppendDetailedEntry(&w->text, w->times.Format(mtime), w->rel, id, digests);
  w->found.Add(key, EntryChunk::Kind::kEntry, id, w->text, w->record);
}

}  // namespace tessary::business_cus
