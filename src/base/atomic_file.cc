#include "base/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/fd_write.h"
#include "base/os_error.h"
#include "base/path.h"
#include "base/read_file.h"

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

constexpr size_t kTempTailDigits = 12;  // of TempNameFor's tail

// ---------------------------------------------------------------------------
// A new file removed when a signal ends the process.
//
// By default SIGINT, SIGTERM and SIGHUP end the process on the spot, and the
// new file would stay behind. While one exists, a handler for them removes it
// and then lets the signal end the process as it would have. The handler can
// run on any thread at any moment, so it calls only functions that are safe
// there, and finds the file's path in a slot filled before the file was made.
//
// A slot's state says what the handler may do with it:
//   kFree   no file;
//   kBusy   its owner is making the file or renaming it, with the signals
//           blocked in its own thread: the handler, in another thread, waits
//           until that is done;
//   kArmed  the file is there under the slot's path: the handler removes it;
//   kTaken  a handler is removing it: its owner waits for the end.
// After a rename the slot is free before the owner's thread can take a
// signal again, so the report the file has become is never removed.
//
// A file made with O_TMPFILE would have no name to leave behind, but linkat
// cannot put it over the report: it would need a name of its own for the
// rename all the same.

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

enum SlotState : int { kFree, kBusy, kArmed, kTaken };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<pid_t> owner{0};  // the thread that last made it busy
  char path[PATH_MAX];  // no longer than the system takes
};
static_assert(std::atomic<int>::is_always_lock_free);

// As many files as are made at once; a file made when every slot is in use
// is not removed on a signal.
Slot g_slots[4];

// Removes the files of the armed slots. A busy slot's owner is making its
// file or renaming it, and is waited for, unless it is the caller's own
// thread, which cannot go on meanwhile: its slot is passed over.
void RemoveArmed() {
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  for (Slot& slot : g_slots) {
    int state = slot.state.load(std::memory_order_acquire);
    for (;;) {
      if (state == kBusy && slot.owner.load(std::memory_order_relaxed) == self) break;
      if (state == kBusy) {
        ::sched_yield();  // a bare system call: the owner's thread goes on
        state = slot.state.load(std::memory_order_acquire);
      } else if (state == kArmed) {
        if (slot.state.compare_exchange_weak(state, kTaken, std::memory_order_acquire)) {
          ::unlink(slot.path);
          break;
        }
      } else {
        // Free, or taken by a handler in another thread, which may not have
        // removed the file yet.
        if (state == kTaken) ::unlink(slot.path);
        break;
      }
    }
  }
}

void OnEndingSignal(int sig) {
  RemoveArmed();
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // delivered once the handler returns, as if never caught
}

// Blocks the ending signals in the calling thread while it lives.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~EndingSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// The handler is installed while a slot is in use, and only for the signals
// left to their default action: one the process was started ignoring stays
// ignored.
std::mutex g_handler_mu;
int g_handler_users = 0;                         // guarded by g_handler_mu
bool g_handled[std::size(kEndingSignals)] = {};  // guarded by g_handler_mu

// The lock is taken with the signals blocked: a handler that ran while this
// thread held it could wait for a slot whose owner waits for the lock.
void UseHandler() {
  EndingSignalsBlocked blocked;
  std::lock_guard lock(g_handler_mu);
  if (g_handler_users++ > 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnEndingSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction old {};
    g_handled[i] = ::sigaction(kEndingSignals[i], nullptr, &old) == 0 &&
                   !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL &&
                   ::sigaction(kEndingSignals[i], &sa, nullptr) == 0;
  }
}

void UnuseHandler() {
  EndingSignalsBlocked blocked;
  std::lock_guard lock(g_handler_mu);
  if (--g_handler_users > 0) return;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (g_handled[i]) ::signal(kEndingSignals[i], SIG_DFL);
    g_handled[i] = false;
  }
}

// Where a handler has taken the file: the signal ends the process in a
// moment, from the handler's thread.
[[noreturn]] void AwaitTheEnd() {
  for (;;) ::pause();
}

// A busy slot holding `path`, the handler installed; -1 when no slot is free
// or the path does not fit. Called with the ending signals blocked.
int ClaimSlot(const std::string& path) {
  if (path.size() >= sizeof g_slots[0].path) return -1;
  for (size_t i = 0; i < std::size(g_slots); ++i) {
    int free = kFree;
    if (!g_slots[i].state.compare_exchange_strong(free, kBusy, std::memory_order_acquire)) continue;
    // Until this is stored, a thread that ends the process waits for the
    // slot: a free slot's owner is none.
    g_slots[i].owner.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    UseHandler();
    return static_cast<int>(i);
  }
  return -1;
}

// Frees a slot that is busy, or armed for a file already removed.
void FreeSlot(int slot, int from) {
  if (slot < 0) return;
  g_slots[slot].owner.store(0, std::memory_order_relaxed);
  if (!g_slots[slot].state.compare_exchange_strong(from, kFree, std::memory_order_release)) {
    AwaitTheEnd();
  }
  UnuseHandler();
}

// Turns a busy slot to `to`.
void SettleSlot(int slot, SlotState to) {
  if (slot >= 0) g_slots[slot].state.store(to, std::memory_order_release);
}

// The process's umask, as /proc tells it: umask(2) can read it only by
// setting it, for every thread at once. Where it cannot be told, 077, which
// keeps a new file private.
mode_t CurrentUmask() {
  // Its Umask line comes early, in the first few lines.
  std::string status;
  ReadFile("/proc/self/status", 4096, &status);
  const size_t line = status.find("\nUmask:");
  if (line == std::string::npos) return 077;
  const char* at = status.c_str() + line;
  char* end = nullptr;
  const unsigned long mask = std::strtoul(at + 7, &end, 8);
  return end == at + 7 || mask > 0777 ? 077 : static_cast<mode_t>(mask);
}

}  // namespace

bool IsTempNameFor(std::string_view name, std::string_view file_name) {
  // "." FILE_NAME "." 12 hexadecimal digits ".tmp", as TempNameFor makes it.
  constexpr std::string_view kEnd = ".tmp";
  if (name.size() != 1 + file_name.size() + 1 + kTempTailDigits + kEnd.size()) return false;
  if (name[0] != '.' || name.substr(1, file_name.size()) != file_name) return false;
  std::string_view tail = name.substr(1 + file_name.size());
  if (tail[0] != '.' || tail.substr(1 + kTempTailDigits) != kEnd) return false;
  for (const char c : tail.substr(1, kTempTailDigits)) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

void RemoveUnfinishedFiles() { RemoveArmed(); }

AtomicFile::~AtomicFile() {
  if (file_.valid()) Remove();
}

bool AtomicFile::Create(const std::string& path, std::string* err, int mode) {
  path_ = path;
  // The permission bits it is to have: those given, or those of the file
  // being replaced, or what a new file gets. Write access that another
  // user's file gave its group or others is not passed on: the new file is
  // the caller's own.
  const mode_t umask_now = CurrentUmask();
  mode_t want;
  struct stat old;
  if (mode >= 0) {
    want = static_cast<mode_t>(mode) & 07777;
  } else if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    want = old.st_mode & 0777;
    if (old.st_uid != ::geteuid()) want &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
  } else {
    want = 0666 & ~umask_now;
  }
  // Made with no access for anyone else, so that no one opens it before it
  // has its permission bits.
  constexpr mode_t kPrivate = 0600;
  int e = 0;
  for (int attempt = 0; attempt < 100 && !file_.valid(); ++attempt) {
    tmp_ = TempNameFor(path);
    // Made with a slot busy for it and the signals blocked here, so that a
    // handler never finds the file there unarmed.
    EndingSignalsBlocked blocked;
    slot_ = ClaimSlot(tmp_);
    file_ = File(::open(tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivate));
    e = errno;
    if (file_.valid()) {
      SettleSlot(slot_, kArmed);
    } else {
      FreeSlot(slot_, kBusy);
      slot_ = -1;
      if (e != EEXIST) break;
    }
  }
  if (!file_.valid()) {
    *err = OsError("open", path, e);
    return false;
  }
  // The umask applied to kPrivate already where it leaves the same bits.
  if (want != (kPrivate & ~umask_now) && ::fchmod(file_.fd(), want) != 0) {
    return Failed("open", errno, err);
  }
  return true;
}

bool AtomicFile::Write(std::string_view bytes, std::string* err) {
  if (const int e = WriteAll(file_.fd(), bytes)) return Failed("write", e, err);
  return true;
}

bool AtomicFile::Commit(std::string* err) {
  if (::fdatasync(file_.fd()) != 0) return Failed("write", errno, err);
  file_ = File();
  int rc, e;
  {
    // Renamed with the slot busy, so that a handler elsewhere waits to see
    // whether there is still a file to remove, and freed before a signal can
    // come here.
    EndingSignalsBlocked blocked;
    int armed = kArmed;
    if (slot_ >= 0) {
      g_slots[slot_].owner.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
    }
    if (slot_ >= 0 &&
        !g_slots[slot_].state.compare_exchange_strong(armed, kBusy, std::memory_order_acquire)) {
      AwaitTheEnd();
    }
    rc = ::rename(tmp_.c_str(), path_.c_str());
    e = errno;
    if (rc == 0) {
      FreeSlot(slot_, kBusy);
      slot_ = -1;
    } else {
      SettleSlot(slot_, kArmed);
    }
  }
  if (rc != 0) {
    Remove();
    *err = OsError("open", path_, e);
    return false;
  }
  return true;
}

void AtomicFile::Remove() {
  ::unlink(tmp_.c_str());
  FreeSlot(slot_, kArmed);
  slot_ = -1;
}

bool AtomicFile::Failed(const char* op, int errnum, std::string* err) {
  Remove();
  file_ = File();
  *err = OsError(op, path_, errnum);
  return false;
}

}  // namespace tessary::base
