// Fuzzes the allow files of tessary-report check. The input's first line is
// a path pattern, each further line a path to match it against; the whole
// input is also read as an allow file.
//
// Whatever the input, reading it as an allow file returns (true, or false
// with "line N: " and a reason for a line N the input has) and never
// crashes, and the ids it takes are sorted and each once. A pattern that
// compiles matches a path exactly when a plain matcher written here from
// the rules of tessary-report(1) says it does: that one tries every way a
// star can go, and every way a "**" can reach across archives, remembering
// what it tried, where PathPattern is greedy.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "report_tool/allow_list.h"
#include "check.h"

namespace {

using tessary::report_tool::AllowList;
using tessary::report_tool::PathPattern;

using fuzz::Check;

// One thing a part of a pattern matches: a literal code point's bytes, any
// run of characters, or any one character.
struct Token {
  enum Kind { kLiteral, kStar, kQuestion } kind;
  std::string bytes;
};

struct Part {
  std::vector<Token> tokens;
  bool globstar = false;  // written as exactly "**"
};

// The pattern as the manual page describes it: `\` makes the next character
// literal ("\/" is a '/'), '/' separates parts, a leading '/' is dropped, a
// trailing one stands for "**". Empty when the text has no pattern (the
// library refuses those; here they need not be told apart).
bool Tokenize(std::string_view text, std::vector<Part>* parts, bool* has_slash) {
  *has_slash = text.find('/') != std::string_view::npos;
  if (!text.empty() && text[0] == '/') text.remove_prefix(1);
  if (text.empty()) return false;
  parts->assign(1, Part{});
  std::string raw;  // the part as written, escapes marked
  std::vector<std::string> raws(1);
  for (size_t i = 0; i < text.size();) {
    bool escaped = false;
    if (text[i] == '\\') {
      if (i + 1 == text.size()) return false;
      escaped = true;
      ++i;
    }
    const size_t width = tessary::base::DecodeRune(text.substr(i)).width;
    const std::string_view c = text.substr(i, width);
    i += width;
    if (c == "/") {
      parts->emplace_back();
      raws.emplace_back();
      continue;
    }
    raws.back() += escaped ? "\\" + std::string(c) : std::string(c);
    if (!escaped && c == "*") {
      parts->back().tokens.push_back({Token::kStar, ""});
    } else if (!escaped && c == "?") {
      parts->back().tokens.push_back({Token::kQuestion, ""});
    } else {
      parts->back().tokens.push_back({Token::kLiteral, std::string(c)});
    }
  }
  if (parts->size() > 1 && raws.back().empty()) raws.back() = "**";
  for (size_t k = 0; k < parts->size(); ++k) {
    if (raws[k] == "**") {
      (*parts)[k] = Part{{{Token::kStar, ""}}, true};
    }
    if (raws[k].empty()) return false;
  }
  return true;
}

// Whether `tokens` from t on match `name` from n on, trying every choice.
bool PartMatches(const std::vector<Token>& tokens, size_t t, std::string_view name, size_t n,
                 std::map<std::pair<size_t, size_t>, bool>* memo) {
  const auto key = std::make_pair(t, n);
  if (const auto it = memo->find(key); it != memo->end()) return it->second;
  bool result;
  if (t == tokens.size()) {
    result = n == name.size();
  } else if (tokens[t].kind == Token::kStar) {
    result = PartMatches(tokens, t + 1, name, n, memo);
    for (size_t m = n; !result && m < name.size();) {
      m += tessary::base::DecodeRune(name.substr(m)).width;
      result = PartMatches(tokens, t + 1, name, m, memo);
    }
  } else if (n == name.size()) {
    result = false;
  } else {
    const size_t width = tessary::base::DecodeRune(name.substr(n)).width;
    result = (tokens[t].kind == Token::kQuestion || name.substr(n, width) == tokens[t].bytes) &&
             PartMatches(tokens, t + 1, name, n + width, memo);
  }
  (*memo)[key] = result;
  return result;
}

bool PartMatches(const Part& part, std::string_view name) {
  std::map<std::pair<size_t, size_t>, bool> memo;
  return PartMatches(part.tokens, 0, name, 0, &memo);
}

// Whether parts p on match path parts n on.
bool PathMatches(const std::vector<Part>& parts, size_t p, const std::vector<std::string>& names,
                 size_t n, std::map<std::pair<size_t, size_t>, bool>* memo) {
  const auto key = std::make_pair(p, n);
  if (const auto it = memo->find(key); it != memo->end()) return it->second;
  bool result;
  if (p == parts.size()) {
    result = n == names.size();
  } else if (parts[p].globstar) {
    // A last "**" after other parts takes one part at least.
    const bool last = p + 1 == parts.size() && p > 0;
    result = false;
    for (size_t m = n + (last ? 1 : 0); !result && m <= names.size(); ++m) {
      result = PathMatches(parts, p + 1, names, m, memo);
    }
  } else {
    result = n < names.size() && PartMatches(parts[p], names[n]) &&
             PathMatches(parts, p + 1, names, n + 1, memo);
  }
  (*memo)[key] = result;
  return result;
}

std::vector<std::string> Names(std::string_view path) {
  std::vector<std::string> names(1);
  for (const char c : path) {
    if (c == '/') {
      names.emplace_back();
    } else {
      names.back() += c;
    }
  }
  return names;
}

// The pattern's segments as the manual page describes them: what "//"
// separates, "\/" being a '/' too; a trailing "//" stands for "//**".
std::vector<std::string> PatternSegments(std::string_view text) {
  std::vector<std::string> out(1);
  size_t slash = 0;  // the width of the '/' the segment ends in, 0 for none
  for (size_t i = 0; i < text.size();) {
    const size_t width = text[i] == '\\' && i + 1 < text.size() ? 2 : 1;
    const std::string_view c = text.substr(i, width);
    i += width;
    const bool is_slash = c == "/" || c == "\\/";
    if (is_slash && slash != 0) {
      out.back().resize(out.back().size() - slash);
      out.emplace_back();
      slash = 0;
      continue;
    }
    out.back() += c;
    slash = is_slash ? width : 0;
  }
  if (out.size() > 1 && out.back().empty()) out.back() = "**";
  return out;
}

// A path's segments, each a list of names.
std::vector<std::vector<std::string>> PathSegments(std::string_view path) {
  std::vector<std::vector<std::string>> out;
  for (;;) {
    const size_t end = path.find("//");
    out.push_back(Names(path.substr(0, end)));
    if (end == std::string_view::npos) return out;
    path.remove_prefix(end + 2);
  }
}

struct Segment {
  std::vector<Part> parts;
  bool any_before, any_after;  // a "**" first, last
};

// Whether segments s on match the path's segments n on: each of one path
// segment, a "**" first also taking whole segments before it, and one last
// the whole segments after it.
bool SegmentsMatch(const std::vector<Segment>& segments, size_t s,
                   const std::vector<std::vector<std::string>>& path, size_t n,
                   std::map<std::pair<size_t, size_t>, bool>* memo) {
  const auto key = std::make_pair(s, n);
  if (const auto it = memo->find(key); it != memo->end()) return it->second;
  bool result = false;
  if (s == segments.size()) {
    result = n == path.size();
  } else {
    const Segment& g = segments[s];
    for (size_t m = n; !result && m < path.size() && (m == n || g.any_before); ++m) {
      std::map<std::pair<size_t, size_t>, bool> names_memo;
      if (!PathMatches(g.parts, 0, path[m], 0, &names_memo)) continue;
      for (size_t next = m + 1; !result && next <= path.size() && (next == m + 1 || g.any_after);
           ++next) {
        result = SegmentsMatch(segments, s + 1, path, next, memo);
      }
    }
  }
  (*memo)[key] = result;
  return result;
}

// Whether the pattern `text`, which compiled, matches `path`; false with
// `*ok` false when the pattern has no parts as written here.
bool ReferenceMatches(std::string_view text, std::string_view path, bool* ok) {
  const std::vector<std::string> written = PatternSegments(text);
  std::vector<Segment> segments;
  bool has_slash = false;
  *ok = true;
  for (const std::string& w : written) {
    Segment g;
    bool slash;
    if (!Tokenize(w, &g.parts, &slash)) {
      *ok = false;
      return false;
    }
    has_slash = has_slash || slash || written.size() > 1;
    g.any_before = g.parts.front().globstar;
    g.any_after = g.parts.back().globstar;
    segments.push_back(std::move(g));
  }
  const std::vector<std::vector<std::string>> names = PathSegments(path);
  if (!has_slash) return PartMatches(segments[0].parts[0], names.back().back());
  std::map<std::pair<size_t, size_t>, bool> memo;
  return SegmentsMatch(segments, 0, names, 0, &memo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  AllowList list;
  std::string err;
  if (tessary::report_tool::ParseAllowList(input, &list, &err)) {
    for (size_t i = 1; i < list.ids.size(); ++i) {
      Check(list.ids[i - 1] < list.ids[i], "the ids are sorted, each once");
    }
  } else {
    Check(err.rfind("line ", 0) == 0, "a refusal starts with the line");
    const size_t line = std::strtoul(err.c_str() + 5, nullptr, 10);
    size_t lines = 1;
    for (size_t i = 0; i + 1 < input.size(); ++i) lines += input[i] == '\n';
    Check(line >= 1 && line <= lines, "the line is one of the input's");
    Check(err.find(": ", 5) != std::string::npos, "and says why");
  }

  const size_t lf = input.find('\n');
  const std::string_view text = input.substr(0, lf);
  PathPattern pattern;
  if (!PathPattern::Compile(text, &pattern, &err)) {
    Check(!err.empty(), "a pattern refused says why");
    return 0;
  }
  Check(tessary::base::IsValidUtf8(text), "only UTF-8 compiles");
  std::string_view paths = lf == std::string_view::npos ? "" : input.substr(lf + 1);
  while (!paths.empty()) {
    const size_t end = paths.find('\n');
    const std::string_view path = paths.substr(0, end);
    paths.remove_prefix(end == std::string_view::npos ? paths.size() : end + 1);
    bool ok = true;
    const bool want = ReferenceMatches(text, path, &ok);
    Check(ok, "a pattern that compiles has parts");
    Check(pattern.Matches(path) == want, "the pattern matches as the plain matcher does");
  }
  return 0;
}
