#include "business_cus/scan_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "base/fatal.h"
#include "base/os_error.h"
#include "base/path.h"
#include "base/quote.h"

namespace tessary::business_cus {
namespace {

// The file's first and last bytes before its checksum, and the version of
// the layout between them.
constexpr char kMagic[8] = {'\x89', 'T', 'S', 'C', '\r', '\n', '\x1a', '\n'};
constexpr char kEndMagic[8] = {'\x89', 'T', 'S', 'C', 'E', 'N', 'D', '\n'};
// 2: records are kept only of files written back first (ReadyForRecord);
// those of format 1 may hold content changed through a mapping since.
constexpr uint32_t kFormat = 2;
constexpr size_t kFooter = 8 + 8 + 8 + sizeof kEndMagic;
constexpr size_t kTrailer = 20;
constexpr size_t kIndexEntry = 24;
constexpr size_t kFlags = 1;  // the record's flags: kSelected or none
constexpr unsigned char kSelected = 1;
// Written and read a piece at a time.
constexpr size_t kPiece = 1 << 20;
// A header longer than this is not one this program wrote: a scan path is
// one argument, and an argument is at most 128 KiB.
constexpr size_t kMaxHeader = 1 << 20;

void PutVarint(std::string* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

bool GetVarint(std::string_view* in, uint64_t* v) {
  uint64_t result = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in->empty()) return false;
    const auto b = static_cast<unsigned char>(in->front());
    in->remove_prefix(1);
    result |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) {
      *v = result;
      return true;
    }
  }
  return false;
}

uint64_t ZigZag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}

int64_t UnZigZag(uint64_t v) {
  return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

void PutBytes(std::string* out, std::string_view bytes) {
  PutVarint(out, bytes.size());
  out->append(bytes);
}

bool GetBytes(std::string_view* in, std::string_view* bytes) {
  uint64_t n;
  if (!GetVarint(in, &n) || n > in->size()) return false;
  *bytes = in->substr(0, n);
  in->remove_prefix(n);
  return true;
}

void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

// FNV-1a: the same for the same path in every run and on every build.
uint64_t PathHash(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325u;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3u;
  }
  return h;
}

// Reads `n` bytes at `offset` into `out`; false on an error or a short file.
bool ReadAt(int fd, uint64_t offset, size_t n, std::string* out) {
  out->resize(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out->data() + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

std::string Octal(mode_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

}  // namespace

// SHA-1 over the bytes of the file, as they are written or read.
struct CacheWriter::Sha1 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha1() {
    if (!ctx) base::AbortOutOfMemory();
    Reset();
  }
  ~Sha1() { EVP_MD_CTX_free(ctx); }
  void Reset() { ok = EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1; }
  void Update(std::string_view bytes) {
    ok = ok && EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) == 1;
  }
  bool Final(base::BlobId* out) {
    unsigned int len = 0;
    return ok && EVP_DigestFinal_ex(ctx, out->data(), &len) == 1 && len == out->size();
  }
  bool ok = false;
};

CachedStatus CachedStatus::Of(const struct stat& st) {
  CachedStatus s;
  s.dev = static_cast<uint64_t>(st.st_dev);
  s.ino = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<int64_t>(st.st_size);
  s.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.mtime_nsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  s.ctime_sec = static_cast<int64_t>(st.st_ctim.tv_sec);
  s.ctime_nsec = static_cast<uint32_t>(st.st_ctim.tv_nsec);
  return s;
}

void AppendRecord(std::string* out, const CacheRecord& r) {
  PutBytes(out, r.name);
  out->push_back(static_cast<char>(r.selected ? kSelected : 0));
  const CachedStatus& s = r.status;
  PutVarint(out, s.dev);
  PutVarint(out, s.ino);
  PutVarint(out, static_cast<uint64_t>(s.size));
  PutVarint(out, ZigZag(s.mtime_sec));
  PutVarint(out, s.mtime_nsec);
  // The change time is mostly near the modification time: kept as the
  // difference, in the arithmetic of unsigned numbers, which cannot
  // overflow.
  PutVarint(out, ZigZag(static_cast<int64_t>(static_cast<uint64_t>(s.ctime_sec) -
                                             static_cast<uint64_t>(s.mtime_sec))));
  PutVarint(out, s.ctime_nsec);
  if (r.selected) out->append(reinterpret_cast<const char*>(r.id.data()), r.id.size());
}

bool ReadRecord(std::string_view* in, CacheRecord* r) {
  std::string_view rest = *in;
  uint64_t dev, ino, size, mtime, mtime_nsec, ctime_diff, ctime_nsec;
  if (!GetBytes(&rest, &r->name) || r->name.empty() || rest.size() < kFlags) return false;
  const auto flags = static_cast<unsigned char>(rest.front());
  rest.remove_prefix(kFlags);
  if ((flags & ~kSelected) != 0) return false;
  if (!GetVarint(&rest, &dev) || !GetVarint(&rest, &ino) || !GetVarint(&rest, &size) ||
      !GetVarint(&rest, &mtime) || !GetVarint(&rest, &mtime_nsec) ||
      !GetVarint(&rest, &ctime_diff) || !GetVarint(&rest, &ctime_nsec)) {
    return false;
  }
  if (mtime_nsec >= 1000000000 || ctime_nsec >= 1000000000 || size > INT64_MAX) return false;
  r->selected = flags & kSelected;
  CachedStatus& s = r->status;
  s.dev = dev;
  s.ino = ino;
  s.size = static_cast<int64_t>(size);
  s.mtime_sec = UnZigZag(mtime);
  s.mtime_nsec = static_cast<uint32_t>(mtime_nsec);
  s.ctime_sec = static_cast<int64_t>(static_cast<uint64_t>(s.mtime_sec) +
                                     static_cast<uint64_t>(UnZigZag(ctime_diff)));
  s.ctime_nsec = static_cast<uint32_t>(ctime_nsec);
  if (r->selected) {
    if (rest.size() < r->id.size()) return false;
    std::memcpy(r->id.data(), rest.data(), r->id.size());
    rest.remove_prefix(r->id.size());
  }
  *in = rest;
  return true;
}

bool SettledBefore(const struct stat& st, const struct timespec& seen) {
  // Written so that no time stamp, however far off, overflows.
  const int64_t bound = static_cast<int64_t>(seen.tv_sec) - kRacyMargin;
  const auto older = [&](const struct timespec& t) {
    return t.tv_sec < bound || (t.tv_sec == bound && t.tv_nsec <= seen.tv_nsec);
  };
  return older(st.st_mtim) && older(st.st_ctim);
}

bool ReadyForRecord(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
      break;
    default:
      return false;
  }
  return ::sync_file_range(fd, 0, 0,
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                               SYNC_FILE_RANGE_WAIT_AFTER) == 0;
}

void AppendEntryRecord(std::string* out, std::string_view dir, std::string_view record) {
  PutBytes(out, dir);
  out->append(record);
}

void AppendEntryRecord(std::string* out, std::string_view dir, const CacheRecord& r) {
  PutBytes(out, dir);
  AppendRecord(out, r);
}

std::string_view BelowRoot(std::string_view root, std::string_view dir) {
  if (dir == root) return {};
  if (root == ".") return dir;
  if (root == "/") return dir.substr(1);
  return dir.substr(std::min(dir.size(), root.size() + 1));
}

bool DirRecords::Matches(size_t i, const struct stat& st) const {
  CacheRecord r;
  std::string_view bytes_of;
  return S_ISREG(st.st_mode) && Record(i, &r, &bytes_of) && r.status == CachedStatus::Of(st);
}

bool DirRecords::Record(size_t i, CacheRecord* r, std::string_view* bytes_of) const {
  if (i >= at.size() || at[i] == 0) return false;
  std::string_view rest = std::string_view(bytes).substr(at[i] - 1);
  const std::string_view start = rest;
  if (!ReadRecord(&rest, r)) return false;
  *bytes_of = start.substr(0, start.size() - rest.size());
  return true;
}

bool CacheFileSafe(int fd, std::string* why) {
  const uid_t me = ::geteuid();
  struct stat st;
  if (::fstat(fd, &st) != 0) return true;  // reading it tells
  if (!S_ISREG(st.st_mode)) {
    *why = "refused: not a regular file";
    return false;
  }
  if (st.st_uid != me) {
    *why = "refused: owned by uid " + std::to_string(st.st_uid) + ", not by uid " +
           std::to_string(me) + " that runs the scan";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *why = "refused: writable by its group or others (mode " + Octal(st.st_mode) + ")";
    return false;
  }
  return true;
}

ScanCache::State ScanCache::Open(const std::string& path, const CacheBinding& want,
                                 std::string* why) {
  index_.clear();
  // Not blocked by a pipe put there, nor made the controlling terminal.
  file_ = base::File(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file_.valid()) {
    const int e = errno;
    if (e == ENOENT) return State::kMissing;
    *why = base::OsError("open", path, e);
    return State::kIgnored;
  }
  if (!CacheFileSafe(file_.fd(), why)) {
    file_ = base::File();
    return State::kRefused;
  }
  const State state = Check(path, want, why);
  if (state != State::kUsable) {
    file_ = base::File();
    index_.clear();
  }
  return state;
}

// Reads the whole file once for its checksum, then its header, footer and
// index.
ScanCache::State ScanCache::Check(const std::string& path, const CacheBinding& want,
                                  std::string* why) {
  const int fd = file_.fd();
  const auto ignored = [why](std::string text) {
    *why = std::move(text);
    return State::kIgnored;
  };
  const auto read_error = [&] {
    return ignored(errno ? base::OsError("read", path, errno)
                         : "damaged or cut short: its checksum does not match");
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return ignored(base::OsError("stat", path, errno));
  const auto size = static_cast<uint64_t>(st.st_size);
  std::string buf;
  const size_t head = static_cast<size_t>(std::min<uint64_t>(size, sizeof kMagic));
  if (!ReadAt(fd, 0, head, &buf)) return read_error();
  if (std::memcmp(buf.data(), kMagic, head) != 0) {
    *why = "not a tessary cache";
    return State::kForeign;
  }
  if (size < sizeof kMagic + 4 + kFooter + kTrailer) {
    return ignored("damaged or cut short: its checksum does not match");
  }
  // The checksum first: nothing of a damaged file is looked at.
  const uint64_t body = size - kTrailer;
  CacheWriter::Sha1 sha;
  for (uint64_t at = 0; at < body;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, body - at));
    if (!ReadAt(fd, at, n, &buf)) return read_error();
    sha.Update(buf);
    at += n;
  }
  base::BlobId sum, stored;
  if (!ReadAt(fd, body, kTrailer, &buf)) return read_error();
  std::memcpy(stored.data(), buf.data(), kTrailer);
  if (!sha.Final(&sum) || sum != stored) {
    return ignored("damaged or cut short: its checksum does not match");
  }

  // The header: what the cache is bound to.
  const uint64_t footer_at = body - kFooter;
  if (!ReadAt(fd, 0, static_cast<size_t>(std::min<uint64_t>(footer_at, kMaxHeader)), &buf)) {
    return read_error();
  }
  std::string_view in = buf;
  in.remove_prefix(sizeof kMagic);
  if (in.size() < 4) return ignored("damaged: its header is cut short");
  uint32_t format = 0;
  for (int i = 3; i >= 0; --i) format = format << 8 | static_cast<unsigned char>(in[i]);
  in.remove_prefix(4);
  if (format != kFormat) {
    return ignored("written in cache format " + std::to_string(format) + ", not " +
                   std::to_string(kFormat));
  }
  std::string_view program, rules, given, clean;
  if (!GetBytes(&in, &program) || !GetBytes(&in, &rules) || !GetBytes(&in, &given) ||
      !GetBytes(&in, &clean) || rules.size() != want.rules.size()) {
    return ignored("damaged: its header is cut short");
  }
  if (program != want.program) {
    return ignored("made by " + base::Quote(program) + ", not by " + base::Quote(want.program));
  }
  if (std::memcmp(rules.data(), want.rules.data(), rules.size()) != 0) {
    return ignored("made with other selection rules");
  }
  if (clean != want.clean_path) {
    return ignored("made for the scan path " + base::Quote(given) + ", not " +
                   base::Quote(want.scan_path));
  }
  const uint64_t header_end = buf.size() - in.size();

  // The footer and the index of the segments.
  if (!ReadAt(fd, footer_at, kFooter, &buf)) return read_error();
  const uint64_t index_at = GetU64(buf.data() + 8);
  const uint64_t segments = GetU64(buf.data() + 16);
  if (std::memcmp(buf.data() + 24, kEndMagic, sizeof kEndMagic) != 0 || index_at < header_end ||
      index_at > footer_at || (footer_at - index_at) / kIndexEntry != segments ||
      (footer_at - index_at) % kIndexEntry != 0) {
    return ignored("damaged: its index is not where its footer says");
  }
  if (!ReadAt(fd, index_at, static_cast<size_t>(footer_at - index_at), &buf)) return read_error();
  index_.reserve(static_cast<size_t>(segments));
  for (uint64_t i = 0; i < segments; ++i) {
    const char* p = buf.data() + i * kIndexEntry;
    const Segment s{GetU64(p), GetU64(p + 8), GetU64(p + 16)};
    const bool in_order =
        index_.empty() || index_.back().hash < s.hash ||
        (index_.back().hash == s.hash && index_.back().offset < s.offset);
    if (!in_order || s.offset < header_end || s.offset > index_at ||
        s.length > index_at - s.offset) {
      index_.clear();
      return ignored("damaged: its index is out of order");
    }
    index_.push_back(s);
  }
  return State::kUsable;
}

bool ScanCache::Records(std::string_view dir, std::string* out) const {
  const uint64_t h = PathHash(dir);
  auto it = std::lower_bound(index_.begin(), index_.end(), h,
                             [](const Segment& s, uint64_t v) { return s.hash < v; });
  const size_t had = out->size();
  std::string buf;
  for (; it != index_.end() && it->hash == h; ++it) {
    if (!ReadAt(file_.fd(), it->offset, static_cast<size_t>(it->length), &buf)) continue;
    std::string_view in = buf, name;
    if (!GetBytes(&in, &name) || name != dir) continue;  // another directory of the same hash
    out->append(in);
  }
  return out->size() > had;
}

CacheWriter::CacheWriter() : sha_(std::make_unique<Sha1>()) {}

CacheWriter::~CacheWriter() = default;

bool CacheWriter::Create(const std::string& path, const CacheBinding& binding, std::string* err) {
  if (!file_.Create(path, err, 0600)) return false;
  created_ = true;
  std::string header(kMagic, sizeof kMagic);
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>(kFormat >> (8 * i)));
  PutBytes(&header, binding.program);
  PutBytes(&header, std::string_view(reinterpret_cast<const char*>(binding.rules.data()),
                                     binding.rules.size()));
  PutBytes(&header, binding.scan_path);
  PutBytes(&header, binding.clean_path);
  Put(header);
  return true;
}

void CacheWriter::Add(std::string_view entry_record) {
  std::string_view dir;
  if (!GetBytes(&entry_record, &dir)) return;
  if (!in_segment_ || dir != dir_) {
    EndSegment();
    segment_start_ = offset_ + buf_.size();
    in_segment_ = true;
    dir_.assign(dir);
    std::string name;
    PutBytes(&name, dir);
    Put(name);
  }
  Put(entry_record);
  ++records_;
}

void CacheWriter::EndSegment() {
  if (!in_segment_) return;
  index_.push_back({PathHash(dir_), segment_start_, offset_ + buf_.size() - segment_start_});
  in_segment_ = false;
}

void CacheWriter::Put(std::string_view bytes) {
  buf_.append(bytes);
  if (buf_.size() >= kPiece) Flush();
}

void CacheWriter::Flush() {
  sha_->Update(buf_);
  if (error_.empty() && created_) file_.Write(buf_, &error_);
  offset_ += buf_.size();
  buf_.clear();
}

bool CacheWriter::Commit(std::string* err) {
  EndSegment();
  std::sort(index_.begin(), index_.end(), [](const ScanCache::Segment& a, const ScanCache::Segment& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.offset < b.offset;
  });
  const uint64_t index_at = offset_ + buf_.size();
  std::string piece;
  for (const ScanCache::Segment& s : index_) {
    PutU64(&piece, s.hash);
    PutU64(&piece, s.offset);
    PutU64(&piece, s.length);
    if (piece.size() >= kPiece) {
      Put(piece);
      piece.clear();
    }
  }
  PutU64(&piece, records_);
  PutU64(&piece, index_at);
  PutU64(&piece, index_.size());
  piece.append(kEndMagic, sizeof kEndMagic);
  Put(piece);
  Flush();
  base::BlobId sum;
  if (!sha_->Final(&sum) && error_.empty()) error_ = "sha1: final failed";
  if (error_.empty()) {
    file_.Write(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()), &error_);
  }
  if (error_.empty()) file_.Commit(&error_);
  if (!error_.empty()) {
    *err = error_;
    return false;
  }
  return true;
}

}  // namespace tessary::business_cus
