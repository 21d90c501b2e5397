// Which listed files are binaries, and which entries are walked at all: the
// ignored names, the suffix lists, which decide first, the byte signatures
// where they do not, and which kinds of file are examined. All of it is
// decided by one SelectionRules, made once per scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

#include "base/glob.h"
#include "config/config.h"

namespace tessary::business_cus {

/// An entry's type, links not followed.
enum class EntryType : unsigned char {
  kDir,
  kRegular,
  kSpecial,  // a pipe, socket or device
  kUnknown,  // not examined: a path given by name
};

/// What a file's suffix says before the file is opened.
enum class SuffixVerdict : unsigned char {
  kWhite,  // selected without a signature test
  kBlack,  // passed over without being opened
  kTest,   // opened and tested by signature
};

/// The suffix lists as sets.
class SuffixRules {
 public:
  explicit SuffixRules(const config::SuffixRights& rights);

  /// The verdict for `path`; the white list wins over the black list.
  SuffixVerdict Classify(std::string_view path) const;

 private:
  std::unordered_set<std::string> white_;
  std::unordered_set<std::string> black_;
};

/// The signature test keeps one read of this many bytes...
inline constexpr size_t kSignatureReadSize = 4096;
/// ...and looks at no more than this many of them.
inline constexpr size_t kSignatureWindow = 1024;

/// Whether `window` (the first bytes of a file, at most kSignatureWindow)
/// starts with one of `flags.Header` or holds one of `flags.Content`.
bool MatchesSignature(std::string_view window, const config::BinaryFlags& flags);

/// What the signature test says of a file.
enum class SignatureVerdict {
  kSelected,
  kNotSelected,
  // Not selected by what was read, but the read did not return what the
  // file's status gives: less for a file of /proc or /sys, whose content
  // changes without it, or one cut short meanwhile; more for one that grew.
  // The verdict is not of the file the status tells.
  kUnsure,
};

/// Names looked up without making a string of each.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

/// Every rule by which a scan walks, lists and selects, and every input of
/// them. The rules are made from one encoding of all their inputs and of
/// nothing else, which is what the cache's binding digests: an input the
/// rules go by cannot be left out of the binding.
class SelectionRules {
 public:
  /// The rules of `config` and of the -exclude patterns `exclude`, with
  /// `archives` (-archives) looking inside archives; a pattern that does not
  /// compile (base::Glob), which the command line refuses, matches nothing.
  static SelectionRules Of(const config::Config& config, const std::vector<std::string>& exclude,
                           bool archives = false);

  /// Every input of the rules, in the encoding they were made from.
  const std::string& encoding() const { return encoding_; }

  /// Whether an entry named `name` is left out: a directory is not entered,
  /// a file is not listed.
  bool Ignored(std::string_view name) const { return ignore_.find(name) != ignore_.end(); }

  /// Whether there are -exclude patterns, which Excluded asks.
  bool excluding() const { return !exclude_.empty(); }
  /// Whether an -exclude pattern matches the entry whose path below the
  /// scan path is split into `parts`: a directory is not opened, a file is
  /// not listed. The scan path itself has no parts, and is never excluded.
  bool Excluded(const std::vector<std::string_view>& parts) const;

  /// The suffix verdict for the file `path`.
  SuffixVerdict Classify(std::string_view path) const { return suffixes_.Classify(path); }

  /// Whether the scan looks inside archives (-archives).
  bool archives() const { return archives_; }
  /// Whether a file of suffix verdict `verdict` is opened: a black-listed
  /// one only to tell whether it is an archive to look inside, which its
  /// name does not say.
  bool Opened(SuffixVerdict verdict) const {
    return verdict != SuffixVerdict::kBlack || archives_;
  }

  /// Whether a listed entry of type `type` is examined: pipes, sockets and
  /// devices have no fixed content to fingerprint, and opening or reading
  /// them can block, never end, or have side effects.
  static bool Examined(EntryType type) { return type != EntryType::kSpecial; }
  /// The same for an open file whose status is `st`: only a regular file.
  static bool Examined(const struct stat& st) { return S_ISREG(st.st_mode); }
  /// The same for a file whose open failed with `open_errno`: a socket, or a
  /// device without its driver, is passed over without a word.
  static bool Examined(int open_errno);

  /// How many bytes the signature test reads; a buffer for it holds this
  /// many.
  size_t head_size() const { return read_size_; }

  /// The signature test on an open file of `size` bytes by its status: one
  /// read of up to head_size() bytes from the current position into `buf`,
  /// then the verdict of Signature. `*got` is the number of bytes the read
  /// returned. A read error returns false with "read PATH: ...".
  bool Test(int fd, const std::string& path, int64_t size, char* buf, size_t* got,
            SignatureVerdict* verdict, std::string* err) const;

  /// The verdict on `head`, the first bytes of a file of `size` bytes by its
  /// status, read at once.
  SignatureVerdict Signature(std::string_view head, int64_t size) const;

 private:
  explicit SelectionRules(std::string encoding);

  std::string encoding_;
  std::unordered_set<std::string, NameHash, std::equal_to<>> ignore_;
  SuffixRules suffixes_;
  config::BinaryFlags flags_;
  size_t read_size_ = 0;
  size_t window_ = 0;
  std::vector<base::Glob> exclude_;
  bool archives_ = false;
};

}  // namespace tessary::business_cus
