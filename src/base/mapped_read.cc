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

FileMapping::~FileMapping() {
  if (base_) ::munmap(base_, size_);
}

MappedRead FileMapping::Read(off_t offset, size_t len,
                             void (*consume)(void* ctx, const void* data, size_t len), void* ctx) {
  if (len == 0) return MappedRead::kDone;
  if (!base_ && !failed_) {
    InstallSigbusHandler();
    void* const p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
      failed_ = true;
    } else {
      base_ = static_cast<char*>(p);
    }
  }
  if (failed_) return MappedRead::kUnmappable;
  char* const p = base_ + offset;
  MappedRead result = MappedRead::kDone;
  // One call maps every page in, where touching them one by one would
  // fault in 64 KiB at a time. EFAULT: a page lies past the end of the
  // file. Kernels without it fault the pages in as they are touched.
  if (::madvise(p, len, MADV_POPULATE_READ) != 0 && errno == EFAULT) {
    result = MappedRead::kShort;
  } else {
    sigjmp_buf back;
    // The mask is saved so that the jump out of the handler unblocks SIGBUS.
    if (sigsetjmp(back, 1) == 0) {
      t_on_sigbus = &back;
      consume(ctx, p, len);
    } else {
      result = MappedRead::kShort;
    }
    t_on_sigbus = nullptr;
  }
  // The pages stay in the page cache; only the process lets them go.
  ::madvise(p, len, MADV_DONTNEED);
  return result;
}

}  // namespace tessary::base
