#include "base/mapped_read.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <mutex>
#include <sys/mman.h>
#include <sys/uio.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14
#endif

namespace tessary::base {
namespace {

// Where a thread reading a mapping goes back to when a page of it turns out
// to lie past the end of the file.
thread_local sigjmp_buf* t_on_sigbus = nullptr;

void OnSigbus(int sig, siginfo_t*, void*) {
  if (sigjmp_buf* back = t_on_sigbus) siglongjmp(*back, 1);
  // Not from a mapping being read: what SIGBUS does by default.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallSigbusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnSigbus;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, nullptr);
  });
}

}  // namespace

bool PageCached(int fd, off_t offset) {
  char c;
  struct iovec v {&c, 1};
  return ::preadv2(fd, &v, 1, offset, RWF_NOWAIT) == 1;
}

MappedRead ReadMapped(int fd, off_t offset, size_t len,
                      void (*consume)(void* ctx, const void* data, size_t len), void* ctx) {
  if (len == 0) return MappedRead::kDone;
  InstallSigbusHandler();
  void* const p = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, offset);
  if (p == MAP_FAILED) return MappedRead::kUnmappable;
  // One call maps every page in, where touching them one by one would
  // fault in 64 KiB at a time. EFAULT: a page lies past the end of the
  // file. Kernels without it fault the pages in as they are touched.
  if (::madvise(p, len, MADV_POPULATE_READ) != 0 && errno == EFAULT) {
    ::munmap(p, len);
    return MappedRead::kShort;
  }
  sigjmp_buf back;
  MappedRead result = MappedRead::kDone;
  // The mask is saved so that the jump out of the handler unblocks SIGBUS.
  if (sigsetjmp(back, 1) == 0) {
    t_on_sigbus = &back;
    consume(ctx, p, len);
  } else {
    result = MappedRead::kShort;
  }
  t_on_sigbus = nullptr;
  ::munmap(p, len);
  return result;
}

}  // namespace tessary::base
