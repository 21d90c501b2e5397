#include "base/status_line.h"

#include <atomic>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/fd_write.h"

namespace tessary::base {
namespace {

std::atomic<bool> enabled{false};
// Guarded by StderrMutex: whether a status line is shown, and which.
bool shown = false;
std::string shown_line;

// Back to the start of the line, and clear it to its end.
constexpr std::string_view kErase = "\r\033[K";

}  // namespace

void EnableStatusLine() { enabled.store(true); }

bool StatusLineEnabled() { return enabled.load(std::memory_order_relaxed); }

void ShowStatusLine(std::string_view text) {
  if (!StatusLineEnabled()) return;
  // The last column is left free: a terminal that wraps on reaching it would
  // leave a line behind that "\r" cannot reach.
  struct winsize ws {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    text = text.substr(0, ws.ws_col - 1u);
  }
  std::string line = "\r";
  line.append(text).append("\033[K");
  std::lock_guard<std::mutex> lock(StderrMutex());
  if (shown && line == shown_line) return;
  WriteAll(STDERR_FILENO, line);
  shown = true;
  shown_line = std::move(line);
}

void EraseStatusLine() {
  if (!StatusLineEnabled()) return;
  std::lock_guard<std::mutex> lock(StderrMutex());
  EraseStatusLineLocked();
}

void EraseStatusLineLocked() {
  if (!shown) return;
  WriteAll(STDERR_FILENO, kErase);
  shown = false;
}

}  // namespace tessary::base
