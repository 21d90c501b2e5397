// Writing to a file descriptor in full, and the lock that every writer to
// standard error holds.
#pragma once

#include <mutex>
#include <string_view>

namespace tessary::base {

/// Writes all of `text` to `fd`, retrying short and interrupted writes.
/// Returns 0 or the errno value of the failed write.
int WriteAll(int fd, std::string_view text);

/// Held by everything that writes to standard error, so that a log line, the
/// status line and an abort message never mix.
std::mutex& StderrMutex();

}  // namespace tessary::base
