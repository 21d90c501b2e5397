#include "report_tool/input_file.h"

#include <cerrno>
#include <fcntl.h>

#include "base/os_error.h"

namespace tessary::report_tool {
namespace {

bool IsNullDevice(const struct stat& st) {
  struct stat null;
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         null.st_rdev == st.st_rdev;
}

const char* KindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

bool OpenInput(const std::string& path, std::string_view what, bool pipes, base::File* file,
               struct stat* st, std::string* err) {
  // A pipe's open waits for its writer; nothing else is let wait.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (pipes && ::stat(path.c_str(), st) == 0 && S_ISFIFO(st->st_mode)) flags &= ~O_NONBLOCK;
  *file = base::File(::open(path.c_str(), flags));
  if (!file->valid()) {
    *err = base::OsError("open", path, errno);
    return false;
  }
  if (::fstat(file->fd(), st) != 0) {
    *err = base::OsError("stat", path, errno);
    return false;
  }
  if (S_ISREG(st->st_mode) || S_ISDIR(st->st_mode) || (pipes && S_ISFIFO(st->st_mode)) ||
      IsNullDevice(*st)) {
    return true;
  }
  *err = path + ": " + KindName(st->st_mode) + ": " + std::string(what) +
         " must be a regular file" + (pipes ? " or a pipe" : "");
  return false;
}

}  // namespace tessary::report_tool
