// The process's standard streams. Writes go straight to the file descriptor,
// one write per call, so nothing waits in a buffer when the process ends
// abruptly, and lines from different threads never interleave.
#pragma once

#include <mutex>
#include <string_view>

namespace tessary::base {

/// Writes all of `text` to standard output.
void WriteStdout(std::string_view text);

/// Writes all of `text` to standard error.
void WriteStderr(std::string_view text);

// Both erase a status line shown on standard error (base/status_line.h)
// before they write.

/// Writes all of `text` to `fd`, retrying short and interrupted writes.
/// Returns 0 or the errno value of the failed write.
int WriteAll(int fd, std::string_view text);

/// Held by everything that writes to standard error, so that a log line and
/// an abort message never mix.
std::mutex& StderrMutex();

}  // namespace tessary::base
