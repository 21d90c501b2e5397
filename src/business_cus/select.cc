#include "business_cus/select.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/file.h"
#include "base/os_error.h"
#include "base/path.h"

namespace tessary::business_cus {
namespace {

// The encoding: a line that names it, then each input in a fixed order, a
// number as its decimal digits and a newline, a list as its length and its
// items, an item as its length, a colon and its bytes; with -archives, a
// last line that says so. So no two sets of rules are encoded alike, and
// those without -archives as they were before it, which keeps the caches
// made then.
constexpr std::string_view kEncodingName = "tessary selection rules\n";
constexpr std::string_view kArchivesLine = "archives\n";

void PutNumber(std::string* out, uint64_t n) {
  out->append(std::to_string(n)).push_back('\n');
}

void PutList(std::string* out, const std::vector<std::string>& items) {
  PutNumber(out, items.size());
  for (const std::string& item : items) {
    out->append(std::to_string(item.size())).push_back(':');
    out->append(item);
  }
}

// Reads back what PutNumber and PutList wrote, in the same order.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  std::string_view Rest() const { return in_; }

  uint64_t Number(char end = '\n') {
    uint64_t n = 0;
    while (!in_.empty() && in_.front() != end) {
      n = n * 10 + static_cast<uint64_t>(in_.front() - '0');
      in_.remove_prefix(1);
    }
    if (!in_.empty()) in_.remove_prefix(1);
    return n;
  }

  std::vector<std::string> List() {
    std::vector<std::string> items(static_cast<size_t>(Number()));
    for (std::string& item : items) {
      const auto n = static_cast<size_t>(Number(':'));
      item.assign(in_.substr(0, n));
      in_.remove_prefix(std::min(n, in_.size()));
    }
    return items;
  }

 private:
  std::string_view in_;
};

}  // namespace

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

SelectionRules SelectionRules::Of(const config::Config& config,
                                  const std::vector<std::string>& exclude, bool archives) {
  std::string encoding(kEncodingName);
  PutList(&encoding, config.IgnoreDirs);
  PutList(&encoding, config.SuffixRights.WhiteList);
  PutList(&encoding, config.SuffixRights.BlackList);
  PutList(&encoding, config.BinaryFlags.Header);
  PutList(&encoding, config.BinaryFlags.Content);
  PutNumber(&encoding, kSignatureReadSize);
  PutNumber(&encoding, kSignatureWindow);
  PutList(&encoding, exclude);
  if (archives) encoding.append(kArchivesLine);
  return SelectionRules(std::move(encoding));
}

// Everything is taken from the encoding, in the order Of wrote it.
SelectionRules::SelectionRules(std::string encoding)
    : encoding_(std::move(encoding)), suffixes_(config::SuffixRights{}) {
  Reader in(std::string_view(encoding_).substr(kEncodingName.size()));
  const std::vector<std::string> ignore = in.List();
  ignore_.insert(ignore.begin(), ignore.end());
  config::SuffixRights rights;
  rights.WhiteList = in.List();
  rights.BlackList = in.List();
  suffixes_ = SuffixRules(rights);
  flags_.Header = in.List();
  flags_.Content = in.List();
  read_size_ = static_cast<size_t>(in.Number());
  window_ = std::min(static_cast<size_t>(in.Number()), read_size_);
  for (const std::string& pattern : in.List()) {
    std::string err;
    if (base::Glob glob; base::Glob::Compile(pattern, &glob, &err)) exclude_.push_back(glob);
  }
  archives_ = in.Rest() == kArchivesLine;
}

bool SelectionRules::Excluded(const std::vector<std::string_view>& parts) const {
  return std::any_of(exclude_.begin(), exclude_.end(),
                     [&parts](const base::Glob& glob) { return glob.Matches(parts); });
}

bool SelectionRules::Examined(int open_errno) {
  return open_errno != ENXIO && open_errno != ENODEV;
}

SignatureVerdict SelectionRules::Signature(std::string_view head, int64_t size) const {
  if (MatchesSignature(head.substr(0, window_), flags_)) return SignatureVerdict::kSelected;
  if (static_cast<int64_t>(head.size()) != std::min<int64_t>(size, read_size_)) {
    return SignatureVerdict::kUnsure;
  }
  return SignatureVerdict::kNotSelected;
}

bool SelectionRules::Test(int fd, const std::string& path, int64_t size, char* buf, size_t* got,
                          SignatureVerdict* verdict, std::string* err) const {
  const ssize_t n = base::ReadSome(fd, buf, read_size_);
  if (n < 0) {
    *err = base::OsError("read", path, errno);
    return false;
  }
  *got = static_cast<size_t>(n);
  *verdict = Signature(std::string_view(buf, *got), size);
  return true;
}

}  // namespace tessary::business_cus
