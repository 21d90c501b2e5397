// File-system helpers: path kinds, the output directory, open files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace tessary::business_cus {

/// "dir" when `path` (links followed) is a directory, "file" for anything
/// else that exists. Returns false with the status error ("stat PATH: ...").
bool GetPathType(const std::string& path, std::string* type, std::string* err);

/// Makes sure `path` is a directory. A missing path is created with every
/// missing parent (mode 0755 before the umask); a failure there reads
/// "创建目录失败：mkdir LEVEL: ...". An existing non-directory gives
/// "路径非目录：PATH"; any other status error is returned as it is.
bool CreateDirIfNotExist(const std::string& path, std::string* err);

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

/// The open file's size in bytes from its status; returns false with
/// "stat PATH: ..." when the status cannot be had.
bool getFileSize(int fd, const std::string& path, int64_t* size, std::string* err);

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

}  // namespace tessary::business_cus
