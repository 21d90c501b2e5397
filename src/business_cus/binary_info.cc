#include "business_cus/binary_info.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

#include "base/os_error.h"
#include "business_cus/fs.h"
#include "business_cus/order_key.h"
#include "business_cus/processor.h"
#include "business_cus/workers.h"

namespace tessary::business_cus {
namespace {

int OpenForReading(const std::string& path, bool nofollow, Worker* w) {
  // Not blocking on a pipe swapped in after listing, and never taking a
  // terminal as the controlling one. Files found by a walk are opened
  // without following a link, so that an entry swapped for one after
  // listing is not followed out of the tree.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0);
  if (w->noatime) {
    const int fd = ::open(path.c_str(), flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    w->noatime = false;
  }
  return ::open(path.c_str(), flags);
}

}  // namespace

void Processor::getBinaryInfo(const ListedFile& file, Worker* w, bool hash_now) const {
  const SuffixVerdict verdict = w->scheduler->rules().suffixes.Classify(file.name());
  if (verdict == SuffixVerdict::kBlack) return;
  // Pipes, sockets and devices have no fixed content to fingerprint, and
  // opening or reading them can block, never end, or have side effects.
  if (file.type() == EntryType::kSpecial) return;
  std::string path = file.path();
  // The open is what waits on slow storage: a lookup and an open, each
  // answered before the next can go (workers.h).
  const auto start = StallMeter::Clock::now();
  auto f = std::make_shared<base::File>(OpenForReading(path, file.dir->nofollow, w));
  StallMeter::Note(start);
  if (!f->valid()) {
    // Running out of descriptors says nothing about the file; skipping it
    // would leave a binary out of the report without a word.
    if (errno == EMFILE || errno == ENFILE) w->scheduler->Fail(base::OsError("open", path, errno));
    return;  // vanished or not readable: passed over
  }
  struct stat st;
  std::string err;
  if (!getFileSize(f->fd(), path, &st, &err)) w->scheduler->Fail(err);
  if (!S_ISREG(st.st_mode)) return;
  size_t head = 0;
  if (verdict != SuffixVerdict::kWhite) {
    bool pass = false;
    if (!checkBinaryFile(f->fd(), path, Config->BinaryFlags, w->head.get(), &head, &pass, &err)) {
      w->scheduler->Fail(err);
    }
    if (!pass) return;
  }
  WaitingFile waiting{st.st_size, KeyOf(file.dir->key, file.index), std::move(path), st, f};
  // A large file waits for its turn, largest first (scheduler.h), unless
  // too many wait already.
  if (!hash_now && st.st_size >= kLargeFile && w->scheduler->Defer(&waiting)) return;
  fingerprint(&waiting, std::string_view(w->head.get(), head), w);
}

void Processor::hashWaiting(WaitingFile* file, Worker* w) const { fingerprint(file, {}, w); }

void Processor::fingerprint(WaitingFile* file, std::string_view head, Worker* w) const {
  Found found;
  std::string err;
  if (!GitHash(file->file->fd(), file->path, std::min(Config->BufferSize, w->max_chunk), head,
               &file->st, &w->hasher,
               &found.digest, &err)) {
    w->scheduler->Fail(err);
  }
  if (Counters) {
    Counters->selected.fetch_add(1, std::memory_order_relaxed);
    Counters->bytes.fetch_add(static_cast<uint64_t>(file->st.st_size), std::memory_order_relaxed);
  }
  found.key = std::move(file->key);
  found.mtime = file->st.st_mtim.tv_sec;
  if (!Brief) found.path = std::move(file->path);
  w->results->Push(std::move(found));
}

}  // namespace tessary::business_cus
