#include "business_cus/binary_info.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

#include "base/open_beneath.h"
#include "base/os_error.h"
#include "business_cus/fs.h"
#include "business_cus/order_key.h"
#include "business_cus/processor.h"
#include "business_cus/workers.h"

namespace tessary::business_cus {
namespace {

int OpenForReading(const ListedFile& file, const std::string& path, Worker* w) {
  // Not blocking on a pipe swapped in after listing, and never taking a
  // terminal as the controlling one. Files found by a walk are opened below
  // their anchor without following a link in any component, so that an
  // entry or a directory above it swapped for a link after listing is not
  // followed out of the tree.
  const DirNode& dir = *file.dir;
  const std::string rel = dir.names_are_paths ? std::string() : dir.RelOf(file.index);
  const auto open = [&](int flags) {
    if (dir.names_are_paths) return ::open(path.c_str(), flags | (dir.nofollow ? O_NOFOLLOW : 0));
    return base::OpenBeneath(dir.anchor->fd(), rel.c_str(), flags);
  };
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (w->noatime) {
    const int fd = open(flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    w->noatime = false;
  }
  return open(flags);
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
  auto f = std::make_shared<base::File>(OpenForReading(file, path, w));
  StallMeter::Note(start);
  if (!f->valid()) {
    const int open_errno = errno;
    // Running out of descriptors says nothing about the file; skipping it
    // would leave a binary out of the report without a word.
    if (open_errno == EMFILE || open_errno == ENFILE) {
      w->scheduler->Fail(KeyOf(file.dir->key, file.index), base::OsError("open", path, open_errno));
      return;
    }
    // A socket, or a device without its driver, named as the scan path or
    // swapped in after listing: passed over without a word, as special
    // files are.
    if (open_errno == ENXIO || open_errno == ENODEV) return;
    // Vanished or not readable: passed over, and said so after the scan.
    Found skipped;
    skipped.skipped = base::OsError("open", path, open_errno);
    skipped.key = KeyOf(file.dir->key, file.index);
    w->results->Push(std::move(skipped));
    return;
  }
  struct stat st;
  std::string err;
  if (!getFileSize(f->fd(), path, &st, &err)) {
    w->scheduler->Fail(KeyOf(file.dir->key, file.index), std::move(err));
    return;
  }
  if (!S_ISREG(st.st_mode)) return;
  size_t head = 0;
  if (verdict != SuffixVerdict::kWhite) {
    bool pass = false;
    if (!checkBinaryFile(f->fd(), path, Config->BinaryFlags, w->head.get(), &head, &pass, &err)) {
      w->scheduler->Fail(KeyOf(file.dir->key, file.index), std::move(err));
      return;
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
  // A big file is named on the status line while it is hashed.
  const bool noted = Counters && file->st.st_size >= HashingNow::kNoted;
  const uint64_t token = noted ? Counters->hashing.Begin(file->path, file->st.st_size) : 0;
  const bool hashed = GitHash(file->file->fd(), file->path,
                              std::min(Config->BufferSize, w->max_chunk), head, &file->st,
                              &w->hasher, &found.digest, &err);
  if (noted) Counters->hashing.End(token);
  if (!hashed) {
    // Told to stop: the scan has failed already.
    if (!w->hasher.Stopped()) w->scheduler->Fail(file->key, std::move(err));
    return;
  }
  if (Counters) Counters->selected.fetch_add(1, std::memory_order_relaxed);
  found.key = std::move(file->key);
  found.mtime = file->st.st_mtim.tv_sec;
  if (!Brief) found.path = std::move(file->path);
  w->results->Push(std::move(found));
}

}  // namespace tessary::business_cus
