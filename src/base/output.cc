#include "base/output.h"

#include <mutex>
#include <unistd.h>

#include "base/fd_write.h"
#include "base/status_line.h"

namespace tessary::base {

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
