// A tessary report held in a compact form: each id as its 20 bytes, the
// paths of a detailed report one after another in one string.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/blob_id.h"

namespace tessary::report_tool {

struct Report {
  enum class Kind {
    kEmpty,     // "build" is null (or []): nothing was selected
    kBrief,     // "build" lists ids
    kDetailed,  // "build" lists entries with a path and an id
  };
  Kind kind = Kind::kEmpty;
  /// In report order: the ids of a brief report, or the id of each entry
  /// of a detailed one.
  std::vector<base::BlobId> ids;
  /// Detailed only: entry i's path, decoded from JSON, is
  /// paths[path_ends[i-1], path_ends[i]) (from 0 for the first).
  std::string paths;
  std::vector<size_t> path_ends;
  /// metadata.tool_version.
  std::string tool_version;

  /// What a report made with -digests says of each entry besides its id,
  /// all of the content's bytes.
  struct Digests {
    std::array<uint8_t, 32> gitoid_sha256{};  // SHA-256 of "blob SIZE\0" and the content
    std::array<uint8_t, 32> sha256{};
    base::BlobId sha1{};
    std::array<uint8_t, 16> md5{};
    uint64_t size = 0;
  };
  /// Detailed only: empty for a report without digests, else one per entry.
  std::vector<Digests> digests;

  bool has_digests() const { return !digests.empty(); }

  size_t size() const { return ids.size(); }
  std::string_view Path(size_t i) const {
    const size_t begin = i == 0 ? 0 : path_ends[i - 1];
    return std::string_view(paths).substr(begin, path_ends[i] - begin);
  }
};

/// Path order: byte order, but for '/', which comes before every other
/// byte, so that paths compare name by name. It is the order tessary lists
/// files in (depth first, the names of a directory in byte order): "a/b"
/// comes before "a.so" and "a-1/c". Returns <0, 0 or >0.
int ComparePaths(std::string_view a, std::string_view b);

/// Entry indices 0..size-1 of a detailed report, sorted in path order, ties
/// by index. A report in tessary's list order is already sorted, which is
/// checked first.
std::vector<uint32_t> IndicesByPath(const Report& r);

}  // namespace tessary::report_tool
