#include "business_cus/scan_records.h"

#include "business_cus/scan_cache.h"

namespace tessary::business_cus {

void MakeRecord(const WalkRules& rules, std::string_view dir, std::string_view name,
                const struct stat& st, const base::BlobId* id, const FileDigests* digests,
                std::string* out) {
  out->clear();
  const CacheRecord r{name,
                      CachedStatus::Of(st),
                      id != nullptr,
                      id ? *id : base::BlobId{},
                      digests != nullptr,
                      digests ? *digests : FileDigests{}};
  AppendEntryRecord(out, BelowRoot(rules.root, dir), r);
}

void CarryRecord(const WalkRules& rules, std::string_view dir, std::string_view bytes,
                 std::string* out) {
  out->clear();
  if (rules.record) AppendEntryRecord(out, BelowRoot(rules.root, dir), bytes);
}

}  // namespace tessary::business_cus
