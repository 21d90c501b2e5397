/*
 * Sorts files in two steps: Classify goes by the path's suffix alone, and a file left at kTest is
 * for checkBinaryFile, which reads its start and runs MatchesSignature on it.
 */
#include "base/file.h"
#include "business_cus/select.h"

#include <algorithm>
#include <cerrno>

#include "base/os_error.h"
#include "base/path.h"

namespace tessary::business_cus {

SuffixRules::SuffixRules(const config::SuffixRights& rights)
    : white_(rights.WhiteList.begin(), rights.WhiteList.end()),
      black_(rights.BlackList.begin(), rights.BlackList.end()) {}

SuffixVerdict SuffixRules::Classify(std::string_view path) const {
  // The sets are keyed by std::string and cannot be searched with a view.
  std::string suffix(base::Suffix(path));
  if (white_.count(suffix)) return SuffixVerdict::kWhite;
  if (black_.count(suffix)) return SuffixVerdict::kBlack;
  return SuffixVerdict::kTest;
}

bool MatchesSignature(std::string_view window, const config::BinaryFlags& flags) {
  for (const std::string& sig : flags.Header) {
    if (window.size() >= sig.size() && window.substr(0, sig.size()) == sig) return true;
  }
  // A match must end inside the window: in 1024 bytes, a 4-byte signature is found at offset 1020
  // but not at 1021.
  for (const std::string& sig : flags.Content) {
    if (window.find(sig) != std::string_view::npos) return true;
  }
  return false;
}

bool checkBinaryFile(int fd, const std::string& path, const config::BinaryFlags& flags,
                     char* buf, size_t* got, bool* pass, std::string* err) {
  ssize_t n = base::ReadSome(fd, buf, kSignatureReadSize);
  // On failure `*got` and `*pass` are left as they were.
  if (n < 0) {
    *err = base::OsError("read", path, errno);
    return false;
  }
  *got = static_cast<size_t>(n);
  *pass = MatchesSignature(std::string_view(buf, std::min(*got, kSignatureWindow)), flags);
  return true;
}

}  // namespace tessary::business_cus
