// A dpkg database as tessary-report reads it, without running dpkg: the
// packages of var/lib/dpkg/status, the files each one's info/*.list names,
// their info/*.md5sums, the conffiles' sums and var/lib/dpkg/diversions.
// The parsers take the files' text and nothing else, so that a damaged or
// hostile database is a matter of text; reading them from a root is in
// dpkg_root.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::report_tool {

/// A package that has files on the system: every status but "not-installed"
/// (dpkg -S also names a package that is unpacked, half-configured or
/// waiting for triggers, and one whose conffiles are all that is left).
struct DebPackage {
  std::string name;     // "Package": [a-z0-9][a-z0-9+.-]+
  std::string version;  // "Version": [A-Za-z0-9.+~:-]+
  std::string arch;     // "Architecture": [a-z0-9-]+, "all" included
  /// "Multi-Arch: same": its info files are NAME:ARCH.list and so on, and
  /// several architectures of it may be installed at once.
  bool multi_arch_same = false;
  /// "Conffiles": each conffile's path as dpkg lists it and its MD5 in
  /// lower-case hex, "newconffile" while it is not yet installed; obsolete
  /// ones left out.
  std::vector<std::pair<std::string, std::string>> conffiles;

  /// NAME or NAME:ARCH, as the package's info files are named.
  std::string InfoName() const;
};

/// What a parse passed over: one line for a person, saying which package or
/// line and why, logged by the caller as a skip.
using Skips = std::vector<std::string>;

/// Parses the status file: paragraphs of "Field: value" lines, a value
/// going on over lines that begin with a space or a tab, paragraphs apart
/// by empty lines. Appends the packages with files to `*out` in the file's
/// order. A paragraph whose name, version, architecture or status is
/// missing or malformed is passed over with a skip; a text that is not of
/// this form at all (a line that is neither a field nor a continuation, a
/// NUL byte, no paragraph with a Package field) fails with `*err` naming
/// the line.
bool ParseStatus(std::string_view text, std::vector<DebPackage>* out, Skips* skips,
                 std::string* err);

/// Parses a .list file: one absolute path a line, "/." first. Fails when a
/// line is empty, relative, or has a "." or ".." name or an empty one
/// (other than "/."), or a NUL byte: the whole list is then not to be
/// trusted, and its package is skipped by the caller.
bool ParseList(std::string_view text, std::vector<std::string>* paths, std::string* err);

/// One line of a .md5sums file: "HEX  PATH", PATH without its leading
/// slash. Fails as ParseList does, and for a sum that is not 32 hex digits.
struct Md5Sum {
  std::array<uint8_t, 16> md5{};
  std::string path;  // with a leading slash, as a .list has it
};
bool ParseMd5sums(std::string_view text, std::vector<Md5Sum>* sums, std::string* err);

/// One diversion: the file a package would install at `from` is installed
/// at `to`, unless the package is `by` ("" for a local diversion, which
/// dpkg writes as ":").
struct Diversion {
  std::string from;
  std::string to;
  std::string by;
};
/// Parses the diversions file: three lines each. Fails for a count of lines
/// that is not a multiple of three or a path as ParseList refuses.
bool ParseDiversions(std::string_view text, std::vector<Diversion>* out, std::string* err);

/// The root's top-level links into /usr ("bin" -> "usr/bin" on a merged
/// /usr): a path under such a link is the same file as the path under its
/// target, and dpkg lists files under either.
struct UsrLinks {
  /// Pairs of a top-level name and the directory below /usr it leads to:
  /// {"bin", "/usr/bin"}.
  std::vector<std::pair<std::string, std::string>> links;

  /// `path` (absolute) spelled through no link: "/bin/ls" as "/usr/bin/ls".
  std::string Canonical(std::string_view path) const;
  /// The same into `*out`.
  void CanonicalInto(std::string_view path, std::string* out) const;
};

/// The database, its paths held in canonical form.
class PackageDb {
 public:
  /// What a package recorded of one of its files.
  struct Recorded {
    enum class Kind {
      kNoSum,        // its md5sums has no line for it, or it has no md5sums
      kSum,          // the MD5 of the file it shipped
      kConffile,     // a conffile, with the MD5 from "Conffiles"
      kNewConffile,  // a conffile not yet installed
    };
    Kind kind = Kind::kNoSum;
    std::array<uint8_t, 16> md5{};
  };

  /// Builds it from the parsed parts. `lists[i]` and `sums[i]` belong to
  /// packages[i]. A diversion moves a listed path of every package but the
  /// diverting one to its `to`.
  PackageDb(std::vector<DebPackage> packages, const std::vector<std::vector<std::string>>& lists,
            const std::vector<std::vector<Md5Sum>>& sums, const std::vector<Diversion>& diversions,
            UsrLinks links);

  /// Builds it package by package from the files' text, without holding
  /// each path apart: what ReadRootDb does for a database of 100,000s of
  /// paths.
  PackageDb(const std::vector<Diversion>& diversions, UsrLinks links);
  /// Adds `package` with the text of its .list and, when it has one, of
  /// its .md5sums. Fails, adding nothing, when the list is not one
  /// (ParseList); a .md5sums that is not one (ParseMd5sums) is not taken,
  /// with `*sums_err` set, while the package and its files are.
  bool Add(DebPackage package, std::string_view list, std::string_view md5sums,
           std::string* list_err, std::string* sums_err);

  const std::vector<DebPackage>& packages() const { return packages_; }

  /// The packages that own the installed file at `path` (absolute, in
  /// either spelling of a merged /usr), as indices into packages(), each
  /// once, in ascending order; empty for none.
  const std::vector<uint32_t>& Owners(std::string_view path) const;

  /// What package `p` recorded of the file at `path`.
  Recorded Sum(uint32_t p, std::string_view path) const;

 private:
  static constexpr uint32_t kNone = ~0u;
  struct Slot {
    uint64_t hash = 0;
    uint32_t file = kNone;
  };
  /// What one package recorded of one file, in a list by file.
  struct RecordedAt {
    uint32_t package;
    uint32_t next;  // the file's next, or kNone
    Recorded recorded;
  };

  /// The installed path of a path package `p` lists, in `*out`: canonical,
  /// and where a diversion sends it.
  void Installed(uint32_t p, std::string_view listed, std::string* out) const;
  /// The slot of `path`, or the empty one where it would go.
  size_t Probe(std::string_view path, uint64_t hash) const;
  uint32_t Find(std::string_view path) const;
  uint32_t FindOrAdd(std::string_view path);
  void Grow();
  void Record(uint32_t p, std::string_view listed, Recorded r, std::string* scratch);
  void AddConffiles(uint32_t p, std::string* scratch);

  std::vector<DebPackage> packages_;
  UsrLinks links_;
  /// By canonical listed path: the package diverting it ("" for a local
  /// diversion) and, canonical, where the others' file goes.
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> diverted_;
  /// File i's canonical installed path is paths_[path_ends_[i-1],
  /// path_ends_[i]), found through an open-addressed table of slots_.
  std::string paths_;
  std::vector<size_t> path_ends_;
  std::vector<Slot> slots_;
  std::vector<std::vector<uint32_t>> owners_;
  std::vector<uint32_t> first_recorded_;  // by file
  std::vector<RecordedAt> recorded_;
};

}  // namespace tessary::report_tool
