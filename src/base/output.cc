#include "base/output.h"

#include <cerrno>
#include <unistd.h>

#include "base/status_line.h"

namespace tessary::base {

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::mutex& StderrMutex() {
  static std::mutex mu;
  return mu;
}

void WriteStdout(std::string_view text) {
  if (!StatusLineEnabled()) {
    WriteAll(STDOUT_FILENO, text);
    return;
  }
  // Standard output may be the terminal the status line is shown on.
  std::lock_guard<std::mutex> lock(StderrMutex());
  EraseStatusLineLocked();
  WriteAll(STDOUT_FILENO, text);
}

void WriteStderr(std::string_view text) {
  std::lock_guard<std::mutex> lock(StderrMutex());
  EraseStatusLineLocked();
  WriteAll(STDERR_FILENO, text);
}

}  // namespace tessary::base
