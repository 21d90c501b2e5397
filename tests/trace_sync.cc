// Loaded with LD_PRELOAD into the binary under test: appends a line to the
// file named by TESSARY_TRACE_SYNC_LOG for every call that puts a file's
// data on disk or renames a file, in the order the calls return:
//
//   fdatasync PATH      fsync PATH          (the file behind the descriptor)
//   rename FROM TO                          (relative names made absolute)
//
// Without the variable the calls are only passed on.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// Writes `line` to the log in one piece, so that lines from threads do not
// mix. Keeps errno as the call being traced left it.
void Log(const std::string& line) {
  const char* log = std::getenv("TESSARY_TRACE_SYNC_LOG");
  if (!log || !*log) return;
  const int saved = errno;
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const ssize_t written = ::write(fd, line.data(), line.size());
    static_cast<void>(written);  // a line lost shows in the test that reads the log
    ::close(fd);
  }
  errno = saved;
}

// The path of the file open as `fd`, as /proc tells it.
std::string PathOf(int fd) {
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n < 0 ? "?" : std::string(target, static_cast<size_t>(n));
}

// `path` as seen from the root: relative names are below the working
// directory.
std::string Absolute(const char* path) {
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

void LogSync(const char* call, int fd, int rc) {
  if (rc == 0) Log(std::string(call) + " " + PathOf(fd) + "\n");
}

void LogRename(const char* from, const char* to, int rc) {
  if (rc == 0) Log("rename " + Absolute(from) + " " + Absolute(to) + "\n");
}

}  // namespace

extern "C" int fdatasync(int fd) {
  static const auto real = Real<int (*)(int)>("fdatasync");
  const int rc = real(fd);
  LogSync("fdatasync", fd, rc);
  return rc;
}

extern "C" int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  const int rc = real(fd);
  LogSync("fsync", fd, rc);
  return rc;
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  const int rc = real(from, to);
  LogRename(from, to, rc);
  return rc;
}

// The forms that name a directory by descriptor are logged for the working
// directory only; any other descriptor shows as "?".
extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  const int rc = real(from_dir, from, to_dir, to);
  if (from_dir == AT_FDCWD && to_dir == AT_FDCWD) {
    LogRename(from, to, rc);
  } else if (rc == 0) {
    Log("rename ? ?\n");
  }
  return rc;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) {
  static const auto real =
      Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const int rc = real(from_dir, from, to_dir, to, flags);
  if (from_dir == AT_FDCWD && to_dir == AT_FDCWD) {
    LogRename(from, to, rc);
  } else if (rc == 0) {
    Log("rename ? ?\n");
  }
  return rc;
}
