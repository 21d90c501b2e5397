// Double-quoted strings as Go's strconv.Quote writes them, which users of
// Go-style command lines expect.
#pragma once

#include <string>
#include <string_view>

namespace tessary::base {

/// `s` in double quotes, with backslash escapes for the quotation mark, the
/// backslash, \a \b \f \n \r \t \v, other code points that are not printable
/// (\xHH below 0x80, \uHHHH up to U+FFFF, \UHHHHHHHH above) and for each byte
/// that is not part of valid UTF-8 (\xHH). Printable code points are kept as
/// their UTF-8 bytes. Hexadecimal digits are lower case.
std::string Quote(std::string_view s);

}  // namespace tessary::base
