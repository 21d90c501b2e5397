#include "base/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd_write.h"
#include "base/os_error.h"
#include "base/path.h"

namespace tessary::base {
namespace {

// A name beside `path` that no other run picks: the file's own name with a
// random tail, hidden.
std::string TempNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  char tail[32];
  std::snprintf(tail, sizeof tail, ".%08x%04x.tmp", rd(), counter++ & 0xffff);
  const std::string_view name = Base(path);
  const std::string dir = path.substr(0, path.size() - name.size());
  return dir + "." + std::string(name) + tail;
}

}  // namespace

AtomicFile::~AtomicFile() {
  if (file_.valid()) ::unlink(tmp_.c_str());
}

bool AtomicFile::Create(const std::string& path, std::string* err) {
  path_ = path;
  // The permission bits of the file being replaced, if there is one.
  struct stat old;
  const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  for (int attempt = 0; attempt < 100 && !file_.valid(); ++attempt) {
    tmp_ = TempNameFor(path);
    file_ = File(::open(tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file_.valid() && errno != EEXIST) break;
  }
  if (!file_.valid()) {
    *err = OsError("open", path, errno);
    return false;
  }
  if (replacing && ::fchmod(file_.fd(), old.st_mode & 0777) != 0) return Failed("open", errno, err);
  return true;
}

bool AtomicFile::Write(std::string_view bytes, std::string* err) {
  if (const int e = WriteAll(file_.fd(), bytes)) return Failed("write", e, err);
  return true;
}

bool AtomicFile::Commit(std::string* err) {
  if (::fdatasync(file_.fd()) != 0) return Failed("write", errno, err);
  file_ = File();
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp_.c_str());
    *err = OsError("open", path_, e);
    return false;
  }
  return true;
}

bool AtomicFile::Failed(const char* op, int errnum, std::string* err) {
  ::unlink(tmp_.c_str());
  file_ = File();
  *err = OsError(op, path_, errnum);
  return false;
}

}  // namespace tessary::base
