// Which listed files are binaries: the suffix lists decide first, the byte
// signatures where they do not.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "config/config.h"

namespace tessary::business_cus {

/// What a file's suffix says before the file is opened.
enum class SuffixVerdict {
  kWhite,  // selected without a signature test
  kBlack,  // passed over without being opened
  kTest,   // opened and tested by signature
};

/// The suffix lists as sets, made once per scan.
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

/// The signature test on an open file: one read of up to kSignatureReadSize
/// bytes from the current position into `buf` (which holds at least that
/// many), then MatchesSignature on the first kSignatureWindow bytes read.
/// `*got` is the number of bytes the read returned. A read error returns
/// false with "read PATH: ...".
bool checkBinaryFile(int fd, const std::string& path, const config::BinaryFlags& flags,
                     char* buf, size_t* got, bool* pass, std::string* err);

}  // namespace tessary::business_cus
