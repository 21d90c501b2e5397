// Text formatting that matches what users of Go-style command lines expect:
// double-quoted strings as strconv.Quote writes them, and %#U for a code point.
#pragma once

#include <string>
#include <string_view>

namespace tessary::base {

/// Whether the code point is printable: a letter, mark, number, punctuation
/// or symbol (Unicode general categories L, M, N, P, S), or the ASCII space.
/// Every other space, control, format, private-use, surrogate or unassigned
/// code point is not printable.
bool IsPrint(char32_t r);

/// `s` in double quotes, with backslash escapes for the quotation mark, the
/// backslash, \a \b \f \n \r \t \v, other code points that are not printable
/// (\xHH below 0x80, \uHHHH up to U+FFFF, \UHHHHHHHH above) and for each byte
/// that is not part of valid UTF-8 (\xHH). Printable code points are kept as
/// their UTF-8 bytes. Hexadecimal digits are lower case.
std::string Quote(std::string_view s);

/// `s` as it may be written to a terminal: the bytes and code points that a
/// terminal acts on are escaped, and every other byte is kept as it is, so
/// that a name without them prints unchanged. Escaped are the bytes
/// 0x00-0x1F and 0x7F, the C1 controls U+0080-U+009F, the bidirectional
/// embeddings, overrides and isolates U+202A-U+202E and U+2066-U+2069, and
/// bytes 0x80-0x9F that are not part of valid UTF-8 (which some terminals
/// take as C1 controls). They are written as strconv.Quote writes them:
/// \a \b \f \n \r \t \v, else \xhh for a byte and \u00hh or \u202e for a
/// code point. Backslashes and other invalid UTF-8 are kept.
std::string EscapeForTerminal(std::string_view s);

/// "U+0067 'g'": the code point as U+ and at least four upper-case hex
/// digits, followed by a space and the character in single quotes when it is
/// printable.
std::string CodePointWithChar(char32_t r);

}  // namespace tessary::base
