// A report path as a line of text for a person shows it.
#pragma once

#include <string>
#include <string_view>

namespace tessary::report_tool {

/// Appends `path` as it stands, or in double quotes with escapes
/// (base::Quote) when it holds a control character (C0, DEL or C1), a
/// bidirectional override or isolate (U+202A to U+202E, U+2066 to U+2069),
/// with which a terminal would show the line in another order, a double
/// quote, a backslash or bytes that are not valid UTF-8.
void AppendShownPath(std::string* out, std::string_view path);

}  // namespace tessary::report_tool
