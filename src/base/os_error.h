// Error texts for failed system calls, in one form everywhere:
// "open PATH: permission denied".
#pragma once

#include <string>
#include <string_view>

namespace tessary::base {

/// The system's description of `err` (an errno value), with its first letter
/// in lower case: "no such file or directory". Thread-safe and independent of
/// the locale.
std::string ErrnoText(int err);

/// "OP PATH: DESCRIPTION" for a call `op` on `path` that failed with `err`.
std::string OsError(std::string_view op, std::string_view path, int err);

}  // namespace tessary::base
