#include "report_tool/allow_list.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "base/file.h"
#include "base/glob.h"
#include "base/hex.h"
#include "base/os_error.h"
#include "base/quote.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "report_tool/input_file.h"
#include "report_tool/report_path.h"

namespace tessary::report_tool {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The entry of one line, escapes kept, and its reason: blanks at either end
// dropped. The entry is empty when the line says nothing.
bool EntryOfLine(std::string_view line, std::string_view* entry, std::string_view* reason,
                 std::string* err) {
  size_t begin = 0;
  while (begin < line.size() && IsBlank(line[begin])) ++begin;
  size_t end = begin;  // after the last character that is not a blank
  bool after_blank = true;  // the entry's start counts as after a blank
  *reason = {};
  for (size_t i = begin; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '#' && after_blank) {
      *reason = line.substr(i + 1);
      while (!reason->empty() && IsBlank(reason->front())) reason->remove_prefix(1);
      while (!reason->empty() && IsBlank(reason->back())) reason->remove_suffix(1);
      break;
    }
    after_blank = IsBlank(c);
    if (c == '\\') {
      if (++i == line.size()) {
        *err = "a \\ at the end of the line, with nothing to escape";
        return false;
      }
      end = i + 1;
    } else if (!after_blank) {
      end = i + 1;
    }
  }
  *entry = line.substr(begin, end - begin);
  return true;
}

// Reads `n` bytes' worth of hex digits, in either case, into `*out`.
template <size_t N>
bool DecodeAnyHex(std::string_view text, std::array<unsigned char, N>* out) {
  if (text.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    const int hi = base::HexDigitValue(text[2 * i]);
    const int lo = base::HexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

// The digest of a line of a SHA256SUMS file, blanks before it dropped. The
// digits and blanks before a '#' are an id and its reason instead.
bool Sha256SumsLine(std::string_view line, Sha256* digest) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (!line.empty() && line.front() == '\\') line.remove_prefix(1);
  constexpr size_t kHex = 2 * std::tuple_size_v<Sha256>;
  if (line.size() <= kHex + 2) return false;
  const std::string_view mark = line.substr(kHex, 2);
  std::string_view name = line.substr(kHex + 2);
  if (mark == "  ") {
    while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
    if (name.empty() || name.front() == '#') return false;
  } else if (mark != " *") {
    return false;
  }
  return DecodeAnyHex(line.substr(0, kHex), digest);
}

// Adds the entries of `text` to `*list`; errors start with "NAME:LINE: ",
// or "line LINE: " when `name` is empty.
bool Parse(std::string_view text, std::string_view name, AllowList* list, std::string* err) {
  size_t line_number = 0;
  const auto fail = [&](const std::string& what) {
    *err = (name.empty() ? "line " : std::string(name) + ":") + std::to_string(line_number) +
           ": " + what;
    return false;
  };
  while (!text.empty()) {
    ++line_number;
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!base::IsValidUtf8(line)) return fail("not valid UTF-8");
    Sha256 digest;
    if (Sha256SumsLine(line, &digest)) {
      list->sha256s.Add(digest, kNoReason);
      continue;
    }
    std::string_view entry, reason_text;
    std::string why;
    if (!EntryOfLine(line, &entry, &reason_text, &why)) return fail(why);
    if (entry.empty()) continue;
    uint32_t reason = kNoReason;
    if (!reason_text.empty()) {
      reason = static_cast<uint32_t>(list->reasons.size());
      list->reasons.emplace_back(reason_text);
    }
    base::BlobId id;
    if (ParseAnyId(entry, &id)) {
      list->ids.Add(id, reason);
      continue;
    }
    Sha256Kind kind;
    if (ParseSha256Id(entry, &digest, &kind)) {
      (kind == Sha256Kind::kGitoid ? list->gitoids_sha256 : list->sha256s).Add(digest, reason);
      continue;
    }
    if (StartsWith(entry, "gitoid:") || StartsWith(entry, "swh:")) {
      return fail(base::Quote(entry) +
                  " is not an id of a file (gitoid:blob:sha1: or swh:1:cnt: and 40 hex digits, "
                  "or gitoid:blob:sha256: and 64)");
    }
    PathPattern pattern;
    if (!PathPattern::Compile(entry, &pattern, &why)) return fail(base::Quote(entry) + ": " + why);
    list->patterns.push_back({std::move(pattern), reason});
  }
  list->ids.Finish();
  list->gitoids_sha256.Finish();
  list->sha256s.Finish();
  return true;
}

}  // namespace

namespace {

// The segments of a pattern, what "//" separates (an escaped '/' is a '/'
// there too), each as written.
std::vector<std::string_view> PatternSegments(std::string_view text) {
  std::vector<std::string_view> out;
  size_t begin = 0;                          // of the segment
  size_t slash = 0;                          // where the last '/' began
  size_t after_slash = std::string_view::npos;  // and ended, in this segment
  for (size_t i = 0; i < text.size();) {
    const size_t width = text[i] == '\\' && i + 1 < text.size() ? 2 : 1;
    if (text[i + width - 1] == '/') {
      if (after_slash == i) {
        out.push_back(text.substr(begin, slash - begin));
        begin = i + width;
        after_slash = std::string_view::npos;
      } else {
        slash = i;
        after_slash = i + width;
      }
    }
    i += width;
  }
  out.push_back(text.substr(begin));
  return out;
}

// The parts of a segment as written, what each '/' separates (escaped or
// not): "a/\\**/" is "a", "\\**" and "".
std::vector<std::string_view> WrittenParts(std::string_view segment) {
  std::vector<std::string_view> out;
  size_t begin = 0;
  for (size_t i = 0; i < segment.size();) {
    const size_t width = segment[i] == '\\' && i + 1 < segment.size() ? 2 : 1;
    if (segment[i + width - 1] == '/') {
      out.push_back(segment.substr(begin, i - begin));
      begin = i + width;
    }
    i += width;
  }
  out.push_back(segment.substr(begin));
  return out;
}

// Whether a part as written is "..", a dot escaped or not.
bool IsDotDot(std::string_view part) {
  std::string literal;
  for (size_t i = 0; i < part.size() && literal.size() <= 2; ++i) {
    if (part[i] == '\\' && i + 1 < part.size()) ++i;
    literal.push_back(part[i]);
  }
  return literal == "..";
}

}  // namespace

void PathParts::Cut(std::string_view path) {
  count = 0;
  for (;;) {
    const size_t end = path.find(kMemberSeparator);
    if (segments.size() == count) segments.emplace_back();
    std::vector<std::string_view>& parts = segments[count++];
    const std::string_view segment = path.substr(0, end);
    if (segment.empty()) {
      parts.assign(1, segment);
    } else {
      base::SplitPath(segment, &parts);
    }
    if (end == std::string_view::npos) return;
    path.remove_prefix(end + kMemberSeparator.size());
  }
}

bool PathPattern::Compile(std::string_view text, PathPattern* out, std::string* err) {
  *out = PathPattern();
  if (!base::IsValidUtf8(text)) {
    *err = "not valid UTF-8";
    return false;
  }
  // The path of a scan of one file.
  if (text == "." || text == "\\.") {
    out->one_file_ = true;
    return true;
  }
  const std::vector<std::string_view> texts = PatternSegments(text);
  for (size_t i = 0; i < texts.size(); ++i) {
    // A trailing "//" is everything inside, as a trailing '/' is everything
    // below.
    const std::string_view written = i > 0 && i + 1 == texts.size() && texts[i].empty()
                                         ? std::string_view("**")
                                         : texts[i];
    if (texts.size() > 1 && written.empty()) {
      *err = "an empty part between two slashes";
      return false;
    }
    const std::vector<std::string_view> parts = WrittenParts(written);
    if (i > 0) {
      for (const std::string_view part : parts) {
        if (IsDotDot(part)) {
          *err = "a part \"..\" is not taken: a member named .. is matched by a wildcard, "
                 "such as .?";
          return false;
        }
      }
    }
    Segment segment;
    // Each segment of a pattern with "//" from its first part.
    std::string glob(texts.size() > 1 && (i > 0 || written[0] != '/') ? "/" : "");
    glob += written;
    if (!base::Glob::Compile(glob, &segment.glob, err, "report paths")) return false;
    const bool leading_slash = parts.size() > 1 && parts[0].empty();
    segment.any_before = parts[leading_slash ? 1 : 0] == "**";
    segment.any_after = parts.back() == "**" || (parts.size() > 1 && parts.back().empty());
    out->segments_.push_back(std::move(segment));
  }
  return true;
}

bool PathPattern::Matches(const PathParts& path) const {
  const std::vector<std::string_view>& last = path.segments[path.count - 1];
  // A name alone, as any pattern without a '/' is.
  if (one_file_) return !last.empty() && last.back() == ".";
  const Segment& first = segments_.front();
  if (!first.glob.anchored()) return first.glob.Matches(last);
  if (path.count == 1 && segments_.size() == 1) return first.glob.Matches(path.segments[0]);
  // Each segment of the pattern takes one of the path's at least.
  if (path.count < segments_.size()) return false;
  // reach[j]: the segments of the pattern so far match the path's before j.
  std::vector<char> reach(path.count + 1, 0), next(path.count + 1);
  reach[0] = 1;
  for (const Segment& s : segments_) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t j = 0; j < path.count; ++j) {
      if (!reach[j]) continue;
      for (size_t k = j; k < path.count && (k == j || s.any_before); ++k) {
        if (!s.glob.Matches(path.segments[k])) continue;
        any = true;
        next[k + 1] = 1;
        if (s.any_after) std::fill(next.begin() + static_cast<ptrdiff_t>(k) + 1, next.end(), 1);
      }
    }
    if (!any) return false;
    reach.swap(next);
  }
  return reach[path.count] != 0;
}

bool PathPattern::Matches(std::string_view path) const {
  PathParts parts;
  parts.Cut(path);
  return Matches(parts);
}

bool ParseAnyId(std::string_view text, base::BlobId* id) {
  for (const std::string_view prefix : {"gitoid:blob:sha1:", "swh:1:cnt:"}) {
    if (StartsWith(text, prefix)) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  return DecodeAnyHex(text, id);
}

bool ParseSha256Id(std::string_view text, Sha256* digest, Sha256Kind* kind) {
  constexpr std::string_view kGitoid = "gitoid:blob:sha256:";
  *kind = StartsWith(text, kGitoid) ? Sha256Kind::kGitoid : Sha256Kind::kContent;
  if (*kind == Sha256Kind::kGitoid) text.remove_prefix(kGitoid.size());
  return DecodeAnyHex(text, digest);
}

template <size_t N>
void IdSet<N>::Finish() {
  // By id, then by reason: the first of each id keeps the first reason, as
  // reasons are numbered in the order of the lines and kNoReason is last.
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return a.id != b.id ? a.id < b.id : a.reason < b.reason;
  });
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const Entry& a, const Entry& b) { return a.id == b.id; }),
                 entries_.end());
}

template <size_t N>
bool IdSet<N>::Find(const Id& id, uint32_t* reason) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const Entry& e, const Id& key) { return e.id < key; });
  if (it == entries_.end() || it->id != id) return false;
  *reason = it->reason;
  return true;
}

template class IdSet<20>;
template class IdSet<32>;

bool ParseAllowList(std::string_view text, AllowList* list, std::string* err) {
  return Parse(text, "", list, err);
}

bool ReadAllowList(const std::string& path, AllowList* list, std::string* err) {
  base::File file;
  struct stat st;
  if (!OpenInput(path, "an allow file", /*pipes=*/false, &file, &st, err)) return false;
  if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > kMaxAllowFileBytes) {
    *err = path + ": " + std::to_string(st.st_size) + " bytes, more than the " +
           std::to_string(kMaxAllowFileBytes) + " an allow file may have";
    return false;
  }
  std::string text;
  if (S_ISREG(st.st_mode)) text.reserve(static_cast<size_t>(st.st_size));
  switch (base::ReadAll(file.fd(), kMaxAllowFileBytes, &text)) {
    case base::ReadEnd::kWhole:
      break;
    case base::ReadEnd::kTooBig:
      // A file that grows as it is read is held to the bound too.
      *err = path + ": more than the " + std::to_string(kMaxAllowFileBytes) +
             " bytes an allow file may have";
      return false;
    case base::ReadEnd::kFailed:
      *err = base::OsError("read", path, errno);
      return false;
  }
  return Parse(text, path, list, err);
}

}  // namespace tessary::report_tool
