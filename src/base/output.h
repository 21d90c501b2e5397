// The process's standard streams. Writes go straight to the file descriptor,
// one write per call, so nothing waits in a buffer when the process ends
// abruptly, and lines from different threads never interleave. Both erase a
// status line shown on standard error (base/status_line.h) before they
// write.
#pragma once

#include <string_view>

namespace tessary::base {

/// Writes all of `text` to standard output.
void WriteStdout(std::string_view text);

/// Writes all of `text` to standard error.
void WriteStderr(std::string_view text);

}  // namespace tessary::base
