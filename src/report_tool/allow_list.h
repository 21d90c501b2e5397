// The allow file of tessary-report check: the binaries a tree may hold,
// named by id or by a pattern of their paths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/blob_id.h"
#include "base/glob.h"

namespace tessary::report_tool {

/// A pattern of report paths, compiled: a base::Glob, whose wildcards it
/// has, of valid UTF-8, or exactly "." for the path of a scan of one file.
class PathPattern {
 public:
  /// Compiles `text` as base::Glob::Compile does. Fails too for text that
  /// is not valid UTF-8, and for a part "." or ".." unless the pattern is
  /// exactly ".": report paths have no such parts but the "." of a scan of
  /// one file.
  static bool Compile(std::string_view text, PathPattern* out, std::string* err);

  /// Whether the pattern matches `parts`, a path split at each '/'
  /// (base::SplitPath).
  bool Matches(const std::vector<std::string_view>& parts) const;
  /// The same for a whole path.
  bool Matches(std::string_view path) const;

 private:
  base::Glob glob_;
  bool one_file_ = false;  // the pattern "."
};

/// Reads an id as the allow file and sbom spell it: "gitoid:blob:sha1:" and
/// 40 hex digits, "swh:1:cnt:" and 40 hex digits, or the 40 hex digits
/// alone, in either case.
bool ParseAnyId(std::string_view text, base::BlobId* id);

/// The entries of allow files.
struct AllowList {
  std::vector<base::BlobId> ids;  // sorted, each once
  std::vector<PathPattern> patterns;

  bool AllowsId(const base::BlobId& id) const;
  /// Whether a pattern matches the path split into `parts`
  /// (base::SplitPath).
  bool AllowsPath(const std::vector<std::string_view>& parts) const;
};

/// Adds the entries of the allow file text `text` to `*list`. The text is
/// UTF-8 and read line by line (a CR before the LF is dropped). Blanks
/// (spaces and tabs) at the start and end of a line are dropped; a `#` at
/// the start of what is left, or after a blank, starts a comment to the end
/// of the line; a line left empty says nothing. What stays is one entry: an
/// id as ParseAnyId reads it, or else a PathPattern. A `\` keeps the
/// character after it as it is, a `#` or a blank at the end included. An
/// entry that starts with "gitoid:" or "swh:" must be an id. On failure
/// returns false with `*err` saying where: "line 3: ...".
bool ParseAllowList(std::string_view text, AllowList* list, std::string* err);

/// The largest allow file read.
constexpr size_t kMaxAllowFileBytes = size_t{64} << 20;

/// Reads the file `path` whole and parses it into `*list` as above. The
/// file is a regular one of at most kMaxAllowFileBytes, or the null device:
/// anything else is refused without waiting for it (OpenInput). Errors
/// are OS errors ("open PATH: no such file or directory") or start with
/// "PATH: " or "PATH:LINE: ".
bool ReadAllowList(const std::string& path, AllowList* list, std::string* err);

}  // namespace tessary::report_tool
