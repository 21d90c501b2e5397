/*
 * Passes a descriptor between owners by emptying the source, and repeats interrupted reads.
 */
#include "base/file.h"

#include <cerrno>
#include <unistd.h>

namespace tessary::base {

File& File::operator=(File&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

int File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

ssize_t ReadSome(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace tessary::base
