#include "report_tool/allow_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/hex.h"
#include "base/os_error.h"
#include "base/quote.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "report_tool/input_file.h"

namespace tessary::report_tool {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The width of the character at `s[i]`: a code point's bytes, or 1 for a
// byte that does not start one.
size_t CharWidth(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  return b < 0x80 ? 1 : base::DecodeRune(s.substr(i)).width;
}

// The wildcard match, of the characters of a name and of the parts of a
// path alike: whether a pattern of `pattern_size` units matches a subject
// of `size`. `is_star(p)`: pattern unit p matches any run of the subject's
// units; `take(p, n)`: how many of the subject's bytes or parts from n the
// other pattern unit p matches, 0 when it does not; `width(n)`: those of
// the subject's unit at n. Greedy, going back to the last star when a
// match fails: each star takes as little as it can, and one more unit on
// each retry.
template <typename IsStar, typename Take, typename Width>
bool MatchUnits(size_t pattern_size, size_t size, IsStar is_star, Take take, Width width) {
  size_t p = 0, n = 0;
  size_t star_p = std::string_view::npos, star_n = 0;
  while (n < size) {
    if (p < pattern_size) {
      if (is_star(p)) {
        star_p = ++p;
        star_n = n;
        continue;
      }
      if (const size_t k = take(p, n); k != 0) {
        ++p;
        n += k;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    star_n += width(star_n);
    n = star_n;
  }
  while (p < pattern_size && is_star(p)) ++p;
  return p == pattern_size;
}

// The entry of one line, escapes kept: blanks at either end and a comment
// dropped. Empty when the line says nothing.
bool EntryOfLine(std::string_view line, std::string_view* entry, std::string* err) {
  size_t begin = 0;
  while (begin < line.size() && IsBlank(line[begin])) ++begin;
  size_t end = begin;  // after the last character that is not a blank
  bool after_blank = true;  // the entry's start counts as after a blank
  for (size_t i = begin; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '#' && after_blank) break;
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
    std::string_view entry;
    std::string why;
    if (!EntryOfLine(line, &entry, &why)) return fail(why);
    if (entry.empty()) continue;
    base::BlobId id;
    if (ParseAnyId(entry, &id)) {
      list->ids.push_back(id);
      continue;
    }
    if (StartsWith(entry, "gitoid:") || StartsWith(entry, "swh:")) {
      return fail(base::Quote(entry) +
                  " is not an id of a file (gitoid:blob:sha1: or swh:1:cnt: and 40 hex digits)");
    }
    PathPattern pattern;
    if (!PathPattern::Compile(entry, &pattern, &why)) return fail(base::Quote(entry) + ": " + why);
    list->patterns.push_back(std::move(pattern));
  }
  std::sort(list->ids.begin(), list->ids.end());
  list->ids.erase(std::unique(list->ids.begin(), list->ids.end()), list->ids.end());
  return true;
}

}  // namespace

bool PathPattern::Compile(std::string_view text, PathPattern* out, std::string* err) {
  *out = PathPattern();
  if (!base::IsValidUtf8(text)) {
    *err = "not valid UTF-8";
    return false;
  }
  const bool any_slash = text.find('/') != std::string_view::npos;
  if (!text.empty() && text[0] == '/') text.remove_prefix(1);
  if (text.empty()) {
    *err = "an empty pattern";
    return false;
  }
  std::string part;
  bool stars_only = true;  // the part so far is unescaped stars, none or more
  size_t stars = 0;
  const auto end_part = [&] {
    out->any_depth_.push_back(stars_only && stars == 2);
    out->parts_.push_back(part);
    part.clear();
    stars_only = true;
    stars = 0;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (++i == text.size()) {
        *err = "a \\ at the end, with nothing to escape";
        return false;
      }
      c = text[i];
      if (c != '/') {
        part.push_back(c);
        stars_only = false;
        continue;
      }
    }
    if (c == '/') {
      end_part();
    } else if (c == '*') {
      // A run of stars within a part is one: "a**b" is "a*b".
      if (part.empty() || part.back() != kAnyRun) part.push_back(kAnyRun);
      ++stars;
    } else if (c == '?') {
      part.push_back(kAnyChar);
      stars_only = false;
    } else {
      part.push_back(c);
      stars_only = false;
    }
  }
  // A trailing '/' leaves an empty last part: everything below.
  if (part.empty() && stars_only && stars == 0 && !out->parts_.empty()) {
    part.push_back(kAnyRun);
    stars = 2;
  }
  end_part();
  out->last_part_only_ = !any_slash;
  // A "**" at the end is what lies below the parts before it, not they
  // themselves: "a/**" is "a/*/**".
  if (out->parts_.size() > 1 && out->any_depth_.back()) {
    out->parts_.insert(out->parts_.end() - 1, std::string(1, kAnyRun));
    out->any_depth_.insert(out->any_depth_.end() - 1, false);
  }
  for (const std::string& p : out->parts_) {
    if (p.empty()) {
      *err = "an empty part between two slashes";
      return false;
    }
    if ((p == "." && (any_slash || out->parts_.size() > 1)) || p == "..") {
      *err = "a part \"" + p + "\" never matches: report paths have none";
      return false;
    }
  }
  const auto is_wildcard = [](char c) { return c == kAnyRun || c == kAnyChar; };
  if (!out->any_depth_.front()) {
    const std::string& first = out->parts_.front();
    out->first_prefix_ = first.substr(0, std::find_if(first.begin(), first.end(), is_wildcard) -
                                             first.begin());
  }
  if (!out->any_depth_.back()) {
    const std::string& last = out->parts_.back();
    out->last_suffix_ = last.substr(
        static_cast<size_t>(std::find_if(last.rbegin(), last.rend(), is_wildcard).base() -
                            last.begin()));
  }
  return true;
}

bool PathPattern::MatchPart(std::string_view pattern, std::string_view name) {
  return MatchUnits(
      pattern.size(), name.size(), [&pattern](size_t p) { return pattern[p] == kAnyRun; },
      [&pattern, &name](size_t p, size_t n) -> size_t {
        if (pattern[p] == kAnyChar) return CharWidth(name, n);
        return pattern[p] == name[n] ? 1 : 0;
      },
      [&name](size_t n) { return CharWidth(name, n); });
}

bool PathPattern::Matches(const std::vector<std::string_view>& parts) const {
  if (parts.empty()) return false;
  const std::string_view first = last_part_only_ ? parts.back() : parts.front();
  const std::string_view last = parts.back();
  if (first.substr(0, first_prefix_.size()) != first_prefix_) return false;
  if (last.size() < last_suffix_.size() ||
      last.substr(last.size() - last_suffix_.size()) != last_suffix_) {
    return false;
  }
  if (last_part_only_) return MatchPart(parts_[0], parts.back());
  // A "**" part is a star over the path's parts, any other part one part.
  return MatchUnits(
      parts_.size(), parts.size(), [this](size_t p) { return any_depth_[p]; },
      [this, &parts](size_t p, size_t n) -> size_t { return MatchPart(parts_[p], parts[n]); },
      [](size_t) { return size_t{1}; });
}

bool PathPattern::Matches(std::string_view path) const {
  std::vector<std::string_view> parts;
  SplitPath(path, &parts);
  return Matches(parts);
}

void SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
  parts->clear();
  for (;;) {
    const size_t slash = path.find('/');
    parts->push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return;
    path.remove_prefix(slash + 1);
  }
}

bool ParseAnyId(std::string_view text, base::BlobId* id) {
  for (const std::string_view prefix : {"gitoid:blob:sha1:", "swh:1:cnt:"}) {
    if (StartsWith(text, prefix)) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  if (text.size() != base::kBlobIdHexSize) return false;
  for (size_t i = 0; i < id->size(); ++i) {
    const int hi = base::HexDigitValue(text[2 * i]);
    const int lo = base::HexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*id)[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

bool AllowList::AllowsId(const base::BlobId& id) const {
  return std::binary_search(ids.begin(), ids.end(), id);
}

bool AllowList::AllowsPath(const std::vector<std::string_view>& parts) const {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&parts](const PathPattern& p) { return p.Matches(parts); });
}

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
