// Loaded with LD_PRELOAD into the binary under test: while
// TESSARY_THROW_ON_READ is set, read() throws a std::runtime_error saying
// its value, an exception that the program does not expect and no one
// catches.
#include <dlfcn.h>
#include <sys/types.h>

#include <cstdlib>
#include <stdexcept>

extern "C" ssize_t read(int fd, void* buf, size_t n) {
  if (const char* what = std::getenv("TESSARY_THROW_ON_READ")) throw std::runtime_error(what);
  using Fn = ssize_t (*)(int, void*, size_t);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "read"));
  return real(fd, buf, n);
}
