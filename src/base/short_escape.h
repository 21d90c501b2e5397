// The two-character backslash escapes strconv.Quote writes for control
// characters, \a \b \f \n \r \t \v, which quoting and escaping for a
// terminal both use.
#pragma once

#include <string>

namespace tessary::base {

/// Appends the two-character escape of \a \b \f \n \r \t or \v; false for
/// anything else.
inline bool AppendShortEscape(std::string& out, char32_t r) {
  static constexpr char kShort[] = "abtnvfr";  // for 7 to 13
  if (r < '\a' || r > '\r') return false;
  out += '\\';
  out += kShort[r - '\a'];
  return true;
}

}  // namespace tessary::base
