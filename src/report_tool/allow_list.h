// The allow file of tessary-report check: the binaries a tree may hold,
// named by id or by a pattern of their paths.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/blob_id.h"
#include "base/glob.h"

namespace tessary::report_tool {

/// A report path cut for matching: its segments, what "//" separates (see
/// report_path.h), each split at '/'.
struct PathParts {
  /// Cuts `path` into the first `count` of `segments`, keeping the room the
  /// last path took. An empty segment is one empty part, as no segment of a
  /// report path is.
  void Cut(std::string_view path);

  std::vector<std::vector<std::string_view>> segments;
  size_t count = 0;
};

/// A pattern of report paths, compiled: base::Globs, whose wildcards it
/// has, of valid UTF-8, or exactly "." for the path of a scan of one file.
/// A pattern is cut into segments at each "//" as a path is (an escaped
/// '/' is a '/' there too), and matched segment by segment:
///   - a pattern of one segment without a '/' is a name, the last one of a
///     path at any depth, in an archive too ("*.so" matches a.deb//x.so);
///   - any other, each segment from its first part: the first the path's
///     first segment, anchored at the top of the tree, each later one the
///     member path inside the archive before it, from its top;
///   - a "**" that is a segment's whole first part also takes the whole
///     segments before the one it is matched in, and one that is its whole
///     last part (or a trailing '/') the whole segments after it:
///     "prebuilts/**" matches prebuilts/a.deb//x, "**/*.so" a.deb//lib/x.so
///     and "a.deb//**" everything inside a.deb, nested archives too.
/// A trailing "//" stands for "//**".
class PathPattern {
 public:
  /// Compiles `text`, each segment as base::Glob::Compile does. Fails too
  /// for text that is not valid UTF-8, for an empty segment but the last,
  /// for a part "." or ".." unless the pattern is exactly "." (the path of
  /// a scan of one file), and for a part ".." after a "//" too: a member
  /// named ".." is matched by a wildcard.
  static bool Compile(std::string_view text, PathPattern* out, std::string* err);

  /// Whether the pattern matches `path`.
  bool Matches(const PathParts& path) const;
  /// The same for a whole path.
  bool Matches(std::string_view path) const;

 private:
  struct Segment {
    base::Glob glob;
    bool any_before = false;  // its first part is "**"
    bool any_after = false;   // its last part is "**"
  };
  bool SegmentMatches(const PathParts& path, size_t first) const;

  std::vector<Segment> segments_;
  bool one_file_ = false;  // the pattern "."
};

/// Reads an id as the allow file and sbom spell it: "gitoid:blob:sha1:" and
/// 40 hex digits, "swh:1:cnt:" and 40 hex digits, or the 40 hex digits
/// alone, in either case.
bool ParseAnyId(std::string_view text, base::BlobId* id);

/// A SHA-256 digest, of a git object or of a file's content.
using Sha256 = std::array<unsigned char, 32>;

/// The kinds of SHA-256 id an allow file names.
enum class Sha256Kind {
  kGitoid,   // "gitoid:blob:sha256:" and 64 hex digits: the blob's id
  kContent,  // the 64 hex digits alone: the content's SHA-256, as sha256sum gives it
};

/// Reads a SHA-256 id as above, in either case.
bool ParseSha256Id(std::string_view text, Sha256* digest, Sha256Kind* kind);

/// An entry's reason when its line gives none.
inline constexpr uint32_t kNoReason = UINT32_MAX;

/// Ids of one kind, each with the reason of the first line that gave it one.
template <size_t N>
class IdSet {
 public:
  using Id = std::array<unsigned char, N>;

  void Add(const Id& id, uint32_t reason) { entries_.push_back({id, reason}); }
  /// Sorts the ids and keeps each once, with the first reason it was given.
  void Finish();
  /// Whether `id` is one; when it is, `*reason` is its reason or kNoReason.
  bool Find(const Id& id, uint32_t* reason) const;
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const Id& operator[](size_t i) const { return entries_[i].id; }

 private:
  struct Entry {
    Id id;
    uint32_t reason;
  };
  std::vector<Entry> entries_;
};

extern template class IdSet<20>;
extern template class IdSet<32>;

/// A pattern of an allow file with the reason of its line.
struct ListedPattern {
  PathPattern pattern;
  uint32_t reason = kNoReason;
};

/// The entries of allow files.
struct AllowList {
  IdSet<20> ids;                 // blob ids as git names them, SHA-1
  IdSet<32> gitoids_sha256;      // blob ids as a SHA-256 git repository names them
  IdSet<32> sha256s;             // SHA-256 of the content
  std::vector<ListedPattern> patterns;
  /// The reasons the lines give, in the order of the lines; an entry's
  /// reason is an index here.
  std::vector<std::string> reasons;

  bool has_sha256_ids() const { return !gitoids_sha256.empty() || !sha256s.empty(); }
};

/// Adds the entries of the allow file text `text` to `*list`. The text is
/// UTF-8 and read line by line (a CR before the LF is dropped). Blanks
/// (spaces and tabs) at the start and end of a line are dropped; a `#` at
/// the start of what is left, or after a blank, starts the line's reason,
/// which goes to the end of the line, blanks at either end dropped (an
/// empty one is none); a line left empty says nothing. What stays is one
/// entry: an id as ParseAnyId or ParseSha256Id reads it, or else a
/// PathPattern. A `\` keeps the character after it as it is, a `#` or a
/// blank at the end included. An entry that starts with "gitoid:" or "swh:"
/// must be an id. A line of a SHA256SUMS file, 64 hex digits and two blanks
/// or " *" before a name (a `\` before the digits, as sha256sum escapes
/// names, allowed), names the content's SHA-256 alone: the name, which is
/// where sha256sum read the file, is not looked at, and the line has no
/// reason. On failure returns false with `*err` saying where: "line 3: ...".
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
