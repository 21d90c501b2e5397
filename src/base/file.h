// Open files: a descriptor closed on every way out, page-aligned read
// buffers, and a read that retries when interrupted.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include <sys/types.h>

namespace tessary::base {

/// An open file descriptor, closed on every way out of its owner's scope.
/// Errors from closing are ignored.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

/// Memory that read(2) fills: the kernel copies out of the page cache
/// measurably faster (a few percent on a large file) into a page-aligned
/// buffer than into one at malloc's usual 16-byte offset.
struct ReadBufferFree {
  void operator()(char* p) const { ::operator delete[](p, std::align_val_t{4096}); }
};
using ReadBuffer = std::unique_ptr<char[], ReadBufferFree>;

/// A read buffer of `n` bytes, left uninitialised.
inline ReadBuffer NewReadBuffer(size_t n) {
  return ReadBuffer(static_cast<char*>(::operator new[](n, std::align_val_t{4096})));
}

/// Reads up to `n` bytes, retrying an interrupted read. Returns the count
/// (0 at end of file) or -1 with errno set.
ssize_t ReadSome(int fd, char* buf, size_t n);

}  // namespace tessary::base
