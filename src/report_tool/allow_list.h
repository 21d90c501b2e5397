// The allow file of tessary-report check: the binaries a tree may hold,
// named by id or by a pattern of their paths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/blob_id.h"

namespace tessary::report_tool {

/// A pattern of report paths, compiled. A path is matched part by part (the
/// parts are what '/' separates): `*` matches any run of characters within a
/// part, the empty one too, `?` exactly one character (a code point, not a
/// byte) within a part, and a part that is exactly `**` any number of whole
/// parts, none too, but for a last `**` after other parts, which matches
/// one or more ("a/**" is what lies below a); every other character matches
/// itself, byte for byte. A
/// pattern with a '/' matches the whole path from its first part; a pattern
/// without one matches the last part of a path at any depth.
class PathPattern {
 public:
  /// Compiles `text`: `\` makes the character after it literal; a leading
  /// '/' only marks the pattern as one with a '/'; a trailing '/' stands for
  /// "/**", everything below. A `**` within a part, as in `a**b`, is a `*`.
  /// Fails for an empty pattern, a `\` with nothing after it, an empty part
  /// ("a//b"), and a part "." or ".." unless the pattern is exactly ".":
  /// report paths have no such parts but the "." of a scan of one file.
  static bool Compile(std::string_view text, PathPattern* out, std::string* err);

  /// Whether the pattern matches `parts`, a path split at each '/'.
  bool Matches(const std::vector<std::string_view>& parts) const;
  /// The same for a whole path.
  bool Matches(std::string_view path) const;

 private:
  // Each part with its wildcards as bytes that valid UTF-8 never holds, so
  // that they cannot be mistaken for a literal character.
  static constexpr char kAnyRun = '\xff';   // *
  static constexpr char kAnyChar = '\xfe';  // ?

  static bool MatchPart(std::string_view pattern, std::string_view name);

  std::vector<std::string> parts_;  // "**" standing alone is any number of parts
  std::vector<bool> any_depth_;     // whether parts_[i] is a "**" part
  bool last_part_only_ = false;     // no '/': matched against the last part
  // What the first and the last part of a matching path must start and end
  // with: most paths are told apart by these alone.
  std::string first_prefix_, last_suffix_;
};

/// Splits `path` at each '/' into `*parts`, which it replaces.
void SplitPath(std::string_view path, std::vector<std::string_view>* parts);

/// Reads an id as the allow file and sbom spell it: "gitoid:blob:sha1:" and
/// 40 hex digits, "swh:1:cnt:" and 40 hex digits, or the 40 hex digits
/// alone, in either case.
bool ParseAnyId(std::string_view text, base::BlobId* id);

/// The entries of allow files.
struct AllowList {
  std::vector<base::BlobId> ids;  // sorted, each once
  std::vector<PathPattern> patterns;

  bool AllowsId(const base::BlobId& id) const;
  /// Whether a pattern matches the path split into `parts` (SplitPath).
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
