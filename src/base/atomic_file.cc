#include "base/atomic_file.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd_write.h"
#include "base/os_error.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/unfinished_files.h"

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
    const auto u = static_cast<unsigned char>(c);
    if (!std::isxdigit(u) || std::isupper(u)) {
      return false;
    }
  }
  return true;
}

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
    slot_ = ClaimFileSlot(tmp_);
    file_ =
        File(::open(tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivate));
    e = errno;
    if (file_.valid()) {
      SettleFileSlot(slot_, SlotState::kArmed);
    } else {
      FreeFileSlot(slot_, SlotState::kBusy);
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
    ReclaimFileSlot(slot_);
    rc = ::rename(tmp_.c_str(), path_.c_str());
    e = errno;
    if (rc == 0) {
      FreeFileSlot(slot_, SlotState::kBusy);
      slot_ = -1;
    } else {
      SettleFileSlot(slot_, SlotState::kArmed);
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
  FreeFileSlot(slot_, SlotState::kArmed);
  slot_ = -1;
}

bool AtomicFile::Failed(const char* op, int errnum, std::string* err) {
  Remove();
  file_ = File();
  *err = OsError(op, path_, errnum);
  return false;
}

}  // namespace tessary::base
