// Text as it may be written to a terminal: what a terminal would act on
// escaped, everything else as it is.
#pragma once

#include <string>
#include <string_view>

namespace tessary::base {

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

}  // namespace tessary::base
