// The report entry of a selected file, made on the worker that found it, so
// that the writer of the report only puts the entries in order.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "base/blob_id.h"
#include "business_cus/file_digests.h"
#include "business_cus/worker_state.h"

namespace tessary::business_cus {

/// Adds to what `w` found, under the order key `key`, the entry of the
/// selected file `path`, of fingerprint `id` and modified at `mtime`, with
/// `w->record` for the cache: the fingerprint alone in a `brief` report,
/// else with its time, its path relative to the scan path `scan_path` and,
/// unless null, its `digests` (AppendDetailedEntry).
void AddSelected(bool brief, std::string_view scan_path, const std::string& key,
                 std::string_view path, time_t mtime, const base::BlobId& id,
                 const FileDigests* digests, WorkerState* w);

/// The same for a selected member of an archive, whose path in the report
/// is `file_path` (MemberPath); it has no record for the cache.
void AddMember(bool brief, const std::string& key, std::string_view file_path, time_t mtime,
               const base::BlobId& id, const FileDigests* digests, WorkerState* w);

}  // namespace tessary::business_cus
