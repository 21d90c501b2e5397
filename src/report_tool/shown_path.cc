/*
 * Decides whether a path can be shown raw, going byte by byte through ASCII and rune by rune
 * beyond it, and quotes the whole path as soon as one character cannot.
 */
#include "report_tool/shown_path.h"

#include "base/quote.h"
#include "base/utf8.h"

namespace tessary::report_tool {
namespace {

bool NeedsQuotes(std::string_view path) {
  while (!path.empty()) {
    const auto b = static_cast<unsigned char>(path[0]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7f || b == '"' || b == '\\') return true;
      path.remove_prefix(1);
      continue;
    }
    const base::Rune d = base::DecodeRune(path);
    if (!d.valid) return true;
    const char32_t r = d.rune;
    // ASCII was dealt with above, so r <= 0x9f matches U+0080 to U+009F here.
    if (r <= 0x9f || (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069)) return true;
    path.remove_prefix(d.width);
  }
  return false;
}

}  // namespace

void AppendShownPath(std::string* out, std::string_view path) {
  if (NeedsQuotes(path)) {
    out->append(base::Quote(path));
  } else {
    out->append(path);
  }
}

}  // namespace tessary::report_tool
