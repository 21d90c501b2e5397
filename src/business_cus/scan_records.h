// The records a scan with a cache makes for the next one (scan_cache.h),
// on the workers, as the entries that carry them to the writer hold them.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "base/blob_id.h"
#include "business_cus/file_digests.h"
#include "business_cus/walk.h"

namespace tessary::business_cus {

/// Into `*out` (replaced), the record of the file `name` of the directory
/// `dir` (as the walk names it), whose status is `st`: selected with the
/// fingerprint `*id` and, unless null, the `digests` of as many bytes as
/// its status gives, or not selected when `id` is null.
void MakeRecord(const WalkRules& rules, std::string_view dir, std::string_view name,
                const struct stat& st, const base::BlobId* id, const FileDigests* digests,
                std::string* out);

/// Into `*out` (replaced), the earlier scan's record `bytes` of a file of
/// the directory `dir` found unchanged, as it is; nothing unless `rules`
/// make records.
void CarryRecord(const WalkRules& rules, std::string_view dir, std::string_view bytes,
                 std::string* out);

}  // namespace tessary::business_cus
