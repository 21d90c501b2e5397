// Fuzzes the selection rules: Suffix, SuffixRules::Classify and
// MatchesSignature against plain reference versions of what they promise,
// and the -exclude patterns (base::Glob): the payload as a pattern compiles
// or not without harm, and a name with each of its bytes escaped is a
// pattern that matches that name, at any depth, and from the scan path with
// a leading '/'.
//
// The input is four lines and a payload:
//   white-list suffixes, space separated
//   black-list suffixes, space separated
//   header signatures, space separated
//   content signatures, space separated
//   the payload: the rest of the input, any bytes
// The payload is classified as a path and tested as the first bytes of a
// file, under the lists and signatures of the input and under the built-in
// ones.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/glob.h"
#include "base/path.h"
#include "business_cus/select.h"
#include "config/config.h"
#include "check.h"

namespace {

using tessary::business_cus::SuffixRules;
using tessary::business_cus::SuffixVerdict;

using fuzz::Check;

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t begin = 0;
  while (begin <= line.size()) {
    size_t space = line.find(' ', begin);
    if (space == std::string_view::npos) space = line.size();
    if (space > begin) words.emplace_back(line.substr(begin, space - begin));
    begin = space + 1;
  }
  return words;
}

// The text after the last dot of the last slash-separated element.
std::string RefSuffix(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot + 1));
}

bool Listed(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

SuffixVerdict RefClassify(std::string_view path, const tessary::config::SuffixRights& rights) {
  const std::string suffix = RefSuffix(path);
  if (Listed(rights.WhiteList, suffix)) return SuffixVerdict::kWhite;
  if (Listed(rights.BlackList, suffix)) return SuffixVerdict::kBlack;
  return SuffixVerdict::kTest;
}

bool RefMatches(std::string_view window, const tessary::config::BinaryFlags& flags) {
  for (const std::string& h : flags.Header) {
    if (h.size() <= window.size() && window.substr(0, h.size()) == h) return true;
  }
  for (const std::string& c : flags.Content) {
    for (size_t at = 0; at + c.size() <= window.size(); ++at) {
      if (window.substr(at, c.size()) == c) return true;
    }
  }
  return false;
}

const tessary::config::Config& BuiltIn() {
  static const tessary::config::Config config = [] {
    tessary::config::Config c;
    std::string err;
    if (!tessary::config::LoadConfig(&c, &err)) __builtin_trap();
    return c;
  }();
  return config;
}

void CheckAll(std::string_view payload, const tessary::config::SuffixRights& rights,
              const tessary::config::BinaryFlags& flags) {
  const SuffixRules rules(rights);
  Check(rules.Classify(payload) == RefClassify(payload, rights), "Classify");
  const std::string_view window = payload.substr(0, tessary::business_cus::kSignatureWindow);
  Check(tessary::business_cus::MatchesSignature(window, flags) == RefMatches(window, flags),
        "MatchesSignature");
}

void CheckGlob(std::string_view payload) {
  tessary::base::Glob glob;
  std::string err;
  if (tessary::base::Glob::Compile(payload, &glob, &err)) {
    glob.Matches({payload});
  } else {
    Check(!err.empty(), "a pattern refused says why");
  }
  std::string name(payload.substr(0, payload.find('/')));
  if (name.empty() || name == "." || name == "..") return;
  std::string escaped;
  for (const char c : name) escaped.append({'\\', c});
  const std::vector<std::string_view> deep = {"a", "b", name};
  Check(tessary::base::Glob::Compile(escaped, &glob, &err) && glob.Matches(deep) &&
            glob.Matches({name}),
        "an escaped name matches itself at any depth");
  Check(tessary::base::Glob::Compile("/" + escaped, &glob, &err) && glob.Matches({name}) &&
            !glob.Matches(deep),
        "an escaped name with a leading / matches itself below the scan path");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view lines[4];
  for (std::string_view& line : lines) {
    const size_t nl = rest.find('\n');
    line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  const std::string_view payload = rest;

  Check(tessary::base::Suffix(payload) == RefSuffix(payload), "Suffix");
  tessary::config::SuffixRights rights{Words(lines[0]), Words(lines[1])};
  tessary::config::BinaryFlags flags{Words(lines[2]), Words(lines[3])};
  CheckAll(payload, rights, flags);
  CheckAll(payload, BuiltIn().SuffixRights, BuiltIn().BinaryFlags);
  // An empty signature is found in any window.
  flags.Content.emplace_back();
  CheckAll(payload, rights, flags);
  CheckGlob(payload);
  return 0;
}
