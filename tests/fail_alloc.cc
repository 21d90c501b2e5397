// Loaded with LD_PRELOAD into the binary under test: aligned allocations of
// the size in TESSARY_FAIL_ALLOC_SIZE fail as when memory has run out. The
// read buffers are allocated that way, so a worker's first fingerprint
// meets the failure.
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* aligned_alloc(size_t alignment, size_t size) {
  using Fn = void* (*)(size_t, size_t);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "aligned_alloc"));
  const char* fail = std::getenv("TESSARY_FAIL_ALLOC_SIZE");
  if (fail && std::strtoull(fail, nullptr, 10) == size) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(alignment, size);
}
