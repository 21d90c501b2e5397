// Loaded with LD_PRELOAD into the binary under test: every directory entry
// read through getdents64 comes back with the type DT_UNKNOWN, as on file
// systems that do not record types, so that the scan must ask for each. The
// file named by TESSARY_UNKNOWN_TYPES_MARK is created once an entry has been
// changed, to show that the shim was in use.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

extern "C" ssize_t getdents64(int fd, void* buf, size_t n) {
  using Fn = ssize_t (*)(int, void*, size_t);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "getdents64"));
  static std::atomic<bool> marked{false};
  const ssize_t got = real(fd, buf, n);
  for (ssize_t off = 0; off < got;) {
    auto* de = reinterpret_cast<struct dirent64*>(static_cast<char*>(buf) + off);
    de->d_type = DT_UNKNOWN;
    off += de->d_reclen;
  }
  if (got > 0 && !marked.exchange(true)) {
    if (const char* mark = std::getenv("TESSARY_UNKNOWN_TYPES_MARK")) {
      ::close(::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
  }
  return got;
}
