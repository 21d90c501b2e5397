#include "base/unfinished_files.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessary::base {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

constexpr int kFree = static_cast<int>(SlotState::kFree);
constexpr int kBusy = static_cast<int>(SlotState::kBusy);
constexpr int kArmed = static_cast<int>(SlotState::kArmed);
constexpr int kTaken = static_cast<int>(SlotState::kTaken);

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

}  // namespace

EndingSignalsBlocked::EndingSignalsBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

EndingSignalsBlocked::~EndingSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

int ClaimFileSlot(const std::string& path) {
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

void FreeFileSlot(int slot, SlotState from_state) {
  int from = static_cast<int>(from_state);
  if (slot < 0) return;
  g_slots[slot].owner.store(0, std::memory_order_relaxed);
  if (!g_slots[slot].state.compare_exchange_strong(from, kFree, std::memory_order_release)) {
    AwaitTheEnd();
  }
  UnuseHandler();
}

void SettleFileSlot(int slot, SlotState to) {
  if (slot >= 0) g_slots[slot].state.store(static_cast<int>(to), std::memory_order_release);
}

void ReclaimFileSlot(int slot) {
  if (slot < 0) return;
  g_slots[slot].owner.store(static_cast<pid_t>(::syscall(SYS_gettid)), std::memory_order_relaxed);
  int armed = kArmed;
  if (!g_slots[slot].state.compare_exchange_strong(armed, kBusy, std::memory_order_acquire)) {
    AwaitTheEnd();
  }
}

void RemoveUnfinishedFiles() { RemoveArmed(); }

}  // namespace tessary::base
