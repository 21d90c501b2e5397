#include "business_cus/archive_order.h"

#include <utility>

namespace tessary::business_cus {

void ArchiveOrder::Selected(std::string_view path, time_t mtime, const base::BlobId& id,
                            const FileDigests* digests) {
  if (!Holding()) {
    sink_->Selected(path, mtime, id, digests);
    return;
  }
  ArchiveRecord r{std::string(path), {}, mtime, id, {}};
  if (digests) r.digests = *digests;
  Put(std::move(r));
}

void ArchiveOrder::Skipped(std::string_view path, std::string_view reason) {
  if (!Holding()) {
    sink_->Skipped(path, reason);
    return;
  }
  Put(ArchiveRecord{std::string(path), std::string(reason), 0, {}, {}});
}

void ArchiveOrder::Release(const ArchiveRecord* first) {
  Held held = std::move(holds_.back());
  holds_.pop_back();
  held_bytes_ -= held.bytes;
  if (first) Put(*first);
  for (ArchiveRecord& r : held.records) Put(std::move(r));
}

void ArchiveOrder::Put(ArchiveRecord r) {
  if (!Holding()) {
    Send(r);
    return;
  }
  Held& held = holds_.back();
  const size_t bytes = sizeof(ArchiveRecord) + r.path.size() + r.reason.size();
  held.records.push_back(std::move(r));
  held.bytes += bytes;
  held_bytes_ += bytes;
  if (held_bytes_ <= held_max_) return;
  // What the outer holds have came before what the inner ones have.
  for (Held& h : holds_) {
    for (const ArchiveRecord& each : h.records) Send(each);
    h = Held{};
    h.passed = true;
  }
  held_bytes_ = 0;
}

void ArchiveOrder::Send(const ArchiveRecord& r) {
  if (r.reason.empty()) {
    sink_->Selected(r.path, r.mtime, r.id, r.digests ? &*r.digests : nullptr);
  } else {
    sink_->Skipped(r.path, r.reason);
  }
}

}  // namespace tessary::business_cus
