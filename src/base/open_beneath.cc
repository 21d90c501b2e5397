#include "base/open_beneath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/file.h"

namespace tessary::base {
namespace {

// A path that only descends: relative, and no component "..". With no link
// followed either, what it resolves to lies below the directory it starts
// from. RESOLVE_BENEATH would say as much, but makes every open check the
// result under a lock that all the processes' lookups share, which costs
// the scan's workers a fifth of their time on a tree of small files.
bool Descends(const char* rel) {
  if (rel[0] == '/') return false;
  for (const char* p = rel; *p != '\0';) {
    if (p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\0')) return false;
    const char* slash = std::strchr(p, '/');
    if (slash == nullptr) break;
    p = slash + 1;
  }
  return true;
}

long OpenAt2(int dir_fd, const char* rel, int flags) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return ::syscall(SYS_openat2, dir_fd, rel, &how, sizeof how);
}

// Whether openat2 can be used: the kernel may lack it (before 5.6), or a
// container's system-call filter may refuse it, with ENOSYS or EPERM.
bool HaveOpenAt2() {
  static const bool have = [] {
    const long fd = OpenAt2(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) ::close(static_cast<int>(fd));
    return fd >= 0 || (errno != ENOSYS && errno != EPERM);
  }();
  return have;
}

}  // namespace

int OpenBeneath(int dir_fd, const char* rel, int flags) {
  if (!Descends(rel)) {
    errno = EXDEV;  // what RESOLVE_BENEATH answers for a path that climbs
    return -1;
  }
  if (!HaveOpenAt2()) return OpenBeneathByComponents(dir_fd, rel, flags);
  for (int tries = 0;; ++tries) {
    const long fd = OpenAt2(dir_fd, rel, flags);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename raced with the lookup; the kernel asks for a retry.
    if (errno != EINTR && (errno != EAGAIN || tries == 8)) return -1;
  }
}

int OpenBeneathByComponents(int dir_fd, const char* rel, int flags) {
  if (!Descends(rel)) {
    errno = EXDEV;
    return -1;
  }
  File dir;  // the directory reached so far, when not `dir_fd`
  int at = dir_fd;
  const char* name = rel;
  for (const char* slash; (slash = std::strchr(name, '/')) != nullptr; name = slash + 1) {
    const std::string component(name, static_cast<size_t>(slash - name));
    File next(::openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // A link opened with O_PATH | O_NOFOLLOW | O_DIRECTORY fails with
      // ENOTDIR; say what openat2 says of it.
      if (errno == ENOTDIR) {
        struct stat st;
        if (::fstatat(at, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
          errno = ELOOP;
        } else {
          errno = ENOTDIR;
        }
      }
      return -1;
    }
    dir = std::move(next);
    at = dir.fd();
  }
  return ::openat(at, name, flags | O_NOFOLLOW);
}

}  // namespace tessary::base
