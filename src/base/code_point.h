// A code point as Go's %#U writes it: "U+0067 'g'".
#pragma once

#include <string>

namespace tessary::base {

/// "U+0067 'g'": the code point as U+ and at least four upper-case hex
/// digits, followed by a space and the character in single quotes when it is
/// printable.
std::string CodePointWithChar(char32_t r);

}  // namespace tessary::base
