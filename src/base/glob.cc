#include "base/glob.h"

#include <algorithm>

#include "base/utf8.h"

namespace tessary::base {
namespace {

// The width of the character at `s[i]`: a code point's bytes, or 1 for a
// byte that does not start one.
size_t CharWidth(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  return b < 0x80 ? 1 : DecodeRune(s.substr(i)).width;
}

}  // namespace

// The wildcard match, of the characters of a name and of the parts of a
// path alike: whether a pattern of `pattern_size` units matches a subject
// of `size`. `is_star(p)`: pattern unit p matches any run of the subject's
// units; `take(p, n)`: how many of the subject's bytes or parts from n the
// other pattern unit p matches, 0 when it does not; `width(n)`: those of
// the subject's unit at n. Greedy, going back to the last star when a
// match fails: each star takes as little as it can, and one more unit on
// each retry.
template <typename IsStar, typename Take, typename Width>
bool Glob::MatchUnits(size_t pattern_size, size_t size, IsStar is_star, Take take, Width width) {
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

bool Glob::Compile(std::string_view text, Glob* out, std::string* err,
                   std::string_view paths) {
  *out = Glob();
  const bool any_slash = text.find('/') != std::string_view::npos;
  if (!text.empty() && text[0] == '/') text.remove_prefix(1);
  if (text.empty()) {
    *err = "an empty pattern";
    return false;
  }
  Part part;
  std::string literal;     // the part's bytes, to tell "." and ".." from the others
  bool stars_only = true;  // the part so far is unescaped stars, none or more
  size_t stars = 0;
  const auto end_part = [&] {
    part.any_depth = stars_only && stars == 2;
    if (part.tokens.empty()) {
      *err = "an empty part between two slashes";
      return false;
    }
    if (literal.size() == part.tokens.size() && (literal == "." || literal == "..")) {
      *err = "a part \"" + literal + "\" never matches: " + std::string(paths) + " have none";
      return false;
    }
    out->parts_.push_back(std::move(part));
    part = Part();
    literal.clear();
    stars_only = true;
    stars = 0;
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool escaped = false;
    if (c == '\\') {
      if (++i == text.size()) {
        *err = "a \\ at the end, with nothing to escape";
        return false;
      }
      c = text[i];
      escaped = c != '/';
    }
    if (escaped || (c != '/' && c != '*' && c != '?')) {
      part.tokens.push_back({Kind::kByte, c});
      literal.push_back(c);
      stars_only = false;
    } else if (c == '/') {
      if (!end_part()) return false;
    } else if (c == '*') {
      // A run of stars within a part is one: "a**b" is "a*b".
      if (part.tokens.empty() || part.tokens.back().kind != Kind::kAnyRun) {
        part.tokens.push_back({Kind::kAnyRun, 0});
      }
      ++stars;
    } else {
      part.tokens.push_back({Kind::kAnyChar, 0});
      stars_only = false;
    }
  }
  // A trailing '/' leaves an empty last part: everything below.
  if (part.tokens.empty() && !out->parts_.empty()) {
    part.tokens.push_back({Kind::kAnyRun, 0});
    stars = 2;
  }
  if (!end_part()) return false;
  out->last_part_only_ = !any_slash;
  // A "**" at the end is what lies below the parts before it, not they
  // themselves: "a/**" is "a/*/**".
  if (out->parts_.size() > 1 && out->parts_.back().any_depth) {
    Part one;
    one.tokens.push_back({Kind::kAnyRun, 0});
    out->parts_.insert(out->parts_.end() - 1, std::move(one));
  }
  // The bytes before the first wildcard of the first part, and after the
  // last one of the last part.
  const auto literal_run = [](auto begin, auto end, std::string* run) {
    for (auto t = begin; t != end && t->kind == Kind::kByte; ++t) run->push_back(t->byte);
  };
  if (!out->parts_.front().any_depth) {
    const std::vector<Token>& t = out->parts_.front().tokens;
    literal_run(t.begin(), t.end(), &out->first_prefix_);
  }
  if (!out->parts_.back().any_depth) {
    const std::vector<Token>& t = out->parts_.back().tokens;
    literal_run(t.rbegin(), t.rend(), &out->last_suffix_);
    std::reverse(out->last_suffix_.begin(), out->last_suffix_.end());
  }
  return true;
}

bool Glob::MatchPart(const std::vector<Token>& pattern, std::string_view name) {
  return MatchUnits(
      pattern.size(), name.size(),
      [&pattern](size_t p) { return pattern[p].kind == Kind::kAnyRun; },
      [&pattern, &name](size_t p, size_t n) -> size_t {
        if (pattern[p].kind == Kind::kAnyChar) return CharWidth(name, n);
        return pattern[p].byte == name[n] ? 1 : 0;
      },
      [&name](size_t n) { return CharWidth(name, n); });
}

bool Glob::Matches(const std::vector<std::string_view>& parts) const {
  if (parts.empty() || parts_.empty()) return false;
  // Most paths are told apart by how their first and last parts begin and
  // end.
  const std::string_view first = last_part_only_ ? parts.back() : parts.front();
  const std::string_view last = parts.back();
  if (first.substr(0, first_prefix_.size()) != first_prefix_) return false;
  if (last.size() < last_suffix_.size() ||
      last.substr(last.size() - last_suffix_.size()) != last_suffix_) {
    return false;
  }
  if (last_part_only_) return MatchPart(parts_[0].tokens, parts.back());
  // A "**" part is a star over the path's parts, any other part one part.
  return MatchUnits(
      parts_.size(), parts.size(), [this](size_t p) { return parts_[p].any_depth; },
      [this, &parts](size_t p, size_t n) -> size_t {
        return MatchPart(parts_[p].tokens, parts[n]) ? 1 : 0;
      },
      [](size_t) { return size_t{1}; });
}

void SplitPath(std::string_view path, std::vector<std::string_view>* parts) {
  parts->clear();
  if (path.empty()) return;
  for (;;) {
    const size_t slash = path.find('/');
    parts->push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace tessary::base
