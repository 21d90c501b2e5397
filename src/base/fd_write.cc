/*
 * Loops on write(2) until no text is left; the lock is one static shared by its callers.
 */
#include "base/fd_write.h"

#include <cerrno>
#include <unistd.h>

namespace tessary::base {

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After 3 of 10 bytes, the next round writes 7.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::mutex& StderrMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace tessary::base
