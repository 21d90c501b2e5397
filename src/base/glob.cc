#include "base/glob.h"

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

bool Glob::Compile(std::string_view text, Glob* out, std::string* err) {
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
      *err = "a part \"" + literal + "\" never matches: paths have none";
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
  return true;
}

bool Glob::MatchPart(const std::vector<Token>& pattern, std::string_view name) {
  // Greedy, going back to the last star when a match fails: each star
  // takes as little as it can, and one more character on each retry.
  size_t p = 0, n = 0;
  size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      const Token& t = pattern[p];
      if (t.kind == Kind::kAnyRun) {
        star_p = ++p;
        star_n = n;
        continue;
      }
      if (t.kind == Kind::kAnyChar) {
        ++p;
        n += CharWidth(name, n);
        continue;
      }
      if (t.byte == name[n]) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    star_n += CharWidth(name, star_n);
    n = star_n;
  }
  while (p < pattern.size() && pattern[p].kind == Kind::kAnyRun) ++p;
  return p == pattern.size();
}

bool Glob::Matches(const std::vector<std::string_view>& parts) const {
  if (parts.empty() || parts_.empty()) return false;
  if (last_part_only_) return MatchPart(parts_[0].tokens, parts.back());
  // As MatchPart does, with a "**" part for a star and a part for a
  // character.
  size_t p = 0, n = 0;
  size_t star_p = std::string_view::npos, star_n = 0;
  while (n < parts.size()) {
    if (p < parts_.size()) {
      if (parts_[p].any_depth) {
        star_p = ++p;
        star_n = n;
        continue;
      }
      if (MatchPart(parts_[p].tokens, parts[n])) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    n = ++star_n;
  }
  while (p < parts_.size() && parts_[p].any_depth) ++p;
  return p == parts_.size();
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
