#include "business_cus/archive_scan.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/open_beneath.h"
#include "base/os_error.h"
#include "business_cus/archive_order.h"
#include "business_cus/image_merge.h"
#include "business_cus/image_scan.h"
#include "business_cus/squashfs_image.h"
#include "business_cus/squashfs_scan.h"

namespace tessary::business_cus {
namespace {

// How much of a head SniffArchive looks at, for an ISO 9660 image the most.
constexpr size_t kSniffSize = 32774;
// Past this many expanded bytes the ratio limit applies. Members whose size
// is not given and nested archives that are read at any offset are held in
// memory, up to this much for an archive of the tree and all inside it.
constexpr uint64_t k64MiB = uint64_t{64} << 20;
// The most held back for the entry of a nested archive (ArchiveOrder), and
// the most remembered of members for hard links to them, in bytes.
constexpr size_t kHeldMax = size_t{16} << 20;
constexpr size_t kLinksMax = size_t{16} << 20;
// The most an image's merged tree holds of the paths of its layers.
constexpr size_t kMergeMax = size_t{32} << 20;
// What the holes of sparse members read as.
constexpr size_t kZerosSize = 64 << 10;
const char kZeros[kZerosSize] = {};
// libarchive's errno for input of no format it reads (ARCHIVE_ERRNO_FILE_FORMAT
// on Linux, which its public header leaves out).
constexpr int kNoFormat = EILSEQ;

bool At(std::string_view head, size_t offset, std::string_view magic) {
  return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
}

uint64_t Le(std::string_view bytes) {
  uint64_t v = 0;
  for (size_t i = bytes.size(); i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}

// The .lzma format has no magic: its header is the usual properties byte,
// a dictionary size of 2^n or 2^n + 2^(n-1) bytes, and the size of what it
// holds, all ones when not given.
bool LzmaHeader(std::string_view head) {
  if (head.size() < 13 || head[0] != '\x5d') return false;
  const uint64_t dict = Le(head.substr(1, 4));
  const uint64_t size = Le(head.substr(5, 8));
  bool dict_ok = false;
  for (int n = 12; n <= 30; ++n) {
    dict_ok = dict_ok || dict == uint64_t{1} << n || dict == (uint64_t{3} << (n - 1));
  }
  return dict_ok && (size == ~uint64_t{0} || size < uint64_t{1} << 48);
}

}  // namespace

ArchiveKind SniffArchive(std::string_view head) {
  using namespace std::string_view_literals;
  // A tar's magic stands after its first member's name, which may start
  // with any of the others.
  if (At(head, 257, "ustar")) return ArchiveKind::kTar;
  if (At(head, 0, "\x1f\x8b\x08"sv) || At(head, 0, "\xfd" "7zXZ\0"sv) ||
      At(head, 0, "\x28\xb5\x2f\xfd"sv) || At(head, 0, "\x04\x22\x4d\x18"sv) ||
      At(head, 0, "\x02\x21\x4c\x18"sv)) {
    return ArchiveKind::kCompressed;  // gzip, xz, zstd, lz4 and lz4's legacy frames
  }
  // bzip2: "BZh", the block size, then the magic of a block or of the end.
  if (At(head, 0, "BZh") && head.size() > 3 && head[3] >= '1' && head[3] <= '9' &&
      (At(head, 4, "1AY&SY") || At(head, 4, "\x17\x72\x45\x38\x50\x90"sv))) {
    return ArchiveKind::kCompressed;
  }
  if (LzmaHeader(head)) return ArchiveKind::kCompressed;
  if (At(head, 0, "PK\x03\x04"sv) || At(head, 0, "PK\x05\x06"sv)) return ArchiveKind::kZip;
  if (At(head, 0, "!<arch>\n")) return ArchiveKind::kAr;
  if (At(head, 0, "\xed\xab\xee\xdb"sv)) return ArchiveKind::kRpm;
  // The portable and the new cpio formats; the old binary one has a magic of
  // two bytes only, which too many other files start with.
  if (At(head, 0, "070701") || At(head, 0, "070702") || At(head, 0, "070707")) {
    return ArchiveKind::kCpio;
  }
  if (At(head, 0, "7z\xbc\xaf\x27\x1c"sv)) return ArchiveKind::kSevenZip;
  if (At(head, 0, "hsqs")) return ArchiveKind::kSquashfs;
  if (At(head, 32769, "CD001")) return ArchiveKind::kIso9660;
  return ArchiveKind::kNone;
}

std::string ArchiveMemberName(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

namespace {

// libarchive's error on `a` as one line: control bytes become spaces.
std::string ErrorText(struct archive* a) {
  const char* text = archive_error_string(a);
  std::string out = text ? text : "";
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.empty()) out = "unreadable";
  return out;
}

// The kind's name in reasons.
std::string_view KindName(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kTar: return "tar";
    case ArchiveKind::kCompressed: return "compressed tar";
    case ArchiveKind::kZip: return "zip";
    case ArchiveKind::kAr: return "ar";
    case ArchiveKind::kRpm: return "rpm";
    case ArchiveKind::kCpio: return "cpio";
    case ArchiveKind::kIso9660: return "ISO 9660";
    case ArchiveKind::kSevenZip: return "7z";
    case ArchiveKind::kSquashfs: return "squashfs";
    case ArchiveKind::kNone: break;
  }
  return "archive";
}

using SupportFn = int (*)(struct archive*);

// The decompressors archives may come through. libarchive runs an external
// program in place of one it was built without, which a scan never does:
// only those it has built in are used.
const std::vector<SupportFn>& Decompressors() {
  static const std::vector<SupportFn> built_in = [] {
    const SupportFn all[] = {archive_read_support_filter_gzip, archive_read_support_filter_xz,
                             archive_read_support_filter_lzma, archive_read_support_filter_bzip2,
                             archive_read_support_filter_zstd, archive_read_support_filter_lz4};
    std::vector<SupportFn> out;
    for (SupportFn f : all) {
      struct archive* a = archive_read_new();
      if (!a) continue;
      if (f(a) == ARCHIVE_OK) out.push_back(f);
      archive_read_free(a);
    }
    return out;
  }();
  return built_in;
}

// Has `a` read archives of `kind`: their formats and the filters they come
// through, and nothing else; for a compressed one that is `inflated`
// already, only the formats.
void SupportKind(struct archive* a, ArchiveKind kind, bool inflated = false) {
  const auto decompressors = [a] {
    for (SupportFn f : Decompressors()) f(a);
  };
  switch (kind) {
    case ArchiveKind::kTar:
      archive_read_support_format_tar(a);
      break;
    case ArchiveKind::kCompressed:
      // An initramfs is a compressed cpio.
      if (!inflated) decompressors();
      archive_read_support_format_tar(a);
      archive_read_support_format_cpio(a);
      break;
    case ArchiveKind::kZip:
      archive_read_support_format_zip_seekable(a);
      break;
    case ArchiveKind::kAr:
      archive_read_support_format_ar(a);
      break;
    case ArchiveKind::kRpm:
      // The rpm filter takes the lead and header away; the compressed cpio
      // payload is left.
      archive_read_support_filter_rpm(a);
      decompressors();
      archive_read_support_format_cpio(a);
      break;
    case ArchiveKind::kCpio:
      archive_read_support_format_cpio(a);
      break;
    case ArchiveKind::kIso9660:
      archive_read_support_format_iso9660(a);
      break;
    case ArchiveKind::kSevenZip:
      archive_read_support_format_7zip(a);
      break;
    case ArchiveKind::kNone:
    case ArchiveKind::kSquashfs:
      break;
  }
}

// Kinds read at any offset (the central directory of a zip, the header of a
// 7z at its end, the directories of an ISO or squashfs image): inside
// another archive they are read into memory first.
bool ReadAtAnyOffset(ArchiveKind kind) {
  return kind == ArchiveKind::kZip || kind == ArchiveKind::kSevenZip ||
         kind == ArchiveKind::kIso9660 || kind == ArchiveKind::kSquashfs;
}

// Kinds whose members may be hard links to earlier ones.
bool HasHardLinks(ArchiveKind kind) {
  return kind == ArchiveKind::kTar || kind == ArchiveKind::kCompressed ||
         kind == ArchiveKind::kRpm || kind == ArchiveKind::kCpio ||
         kind == ArchiveKind::kIso9660;
}

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

// Reads up to `n` bytes at `offset`, retrying an interrupted read.
ssize_t ReadAt(int fd, char* buf, size_t n, int64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, buf, n, offset);
  } while (got < 0 && errno == EINTR);
  return got;
}

// The archive file of the tree, read at any offset: all of it, or one of
// the archives it holds one after the other, from `start`.
struct FileSource {
  int fd = -1;
  int64_t start = 0;
  int64_t size = 0;  // from start, by the file's status
  int64_t pos = 0;
  base::ReadBuffer buf = base::NewReadBuffer(static_cast<size_t>(kReadChunk));
};

la_ssize_t FileRead(struct archive* a, void* client, const void** out) {
  auto* s = static_cast<FileSource*>(client);
  int64_t at = 0;
  if (__builtin_add_overflow(s->start, s->pos, &at)) return 0;
  const ssize_t n = ReadAt(s->fd, s->buf.get(), static_cast<size_t>(kReadChunk), at);
  if (n < 0) {
    const int e = errno;
    archive_set_error(a, e, "read: %s", base::ErrnoText(e).c_str());
    return -1;
  }
  s->pos += n;
  *out = s->buf.get();
  return n;
}

// Where the next of the archives in the file `fd` starts, after one that
// ends at `end`: past the zero bytes that pad it. -1 when nothing follows.
int64_t NextSegment(int fd, int64_t end) {
  base::ReadBuffer buf = base::NewReadBuffer(static_cast<size_t>(kReadChunk));
  for (int64_t at = end;;) {
    const ssize_t n = ReadAt(fd, buf.get(), static_cast<size_t>(kReadChunk), at);
    if (n <= 0) return -1;
    const char* p = std::find_if(buf.get(), buf.get() + n, [](char c) { return c != '\0'; });
    if (p != buf.get() + n) return at + (p - buf.get());
    at += n;
  }
}

la_int64_t FileSeek(struct archive*, void* client, la_int64_t offset, int whence) {
  auto* s = static_cast<FileSource*>(client);
  const int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->size;
  int64_t to = 0;
  if (__builtin_add_overflow(from, offset, &to) || to < 0) return ARCHIVE_FATAL;
  s->pos = to;
  return to;
}

la_int64_t FileSkip(struct archive* a, void* client, la_int64_t request) {
  return FileSeek(a, client, request, SEEK_CUR) < 0 ? 0 : request;
}

// A compressed archive in a file (of the tree, or an image's layer)
// decompressed on a thread of its own, a few pieces ahead of the scan that
// reads its members: decompressing and hashing then take a core each. What
// is read is the same stream libarchive would give through its filters,
// errors included, at the same place.
class InflateAhead {
 public:
  // Worth a thread from this many compressed bytes on.
  static constexpr int64_t kMinSize = int64_t{1} << 20;

  // Starts on the file at `fd` from `start`, `size` bytes; null when no
  // thread could be had (the scan then decompresses as it reads).
  static std::unique_ptr<InflateAhead> Start(int fd, int64_t start, int64_t size) {
    auto ahead = std::unique_ptr<InflateAhead>(new InflateAhead);
    ahead->source_.fd = fd;
    ahead->source_.start = start;
    ahead->source_.size = size;
    try {
      ahead->thread_ = std::thread([p = ahead.get()] { p->Run(); });
    } catch (const std::system_error&) {
      return nullptr;
    }
    return ahead;
  }

  ~InflateAhead() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // libarchive's read callback over the decompressed stream: the next
  // piece, valid until the next call; 0 at its end.
  static la_ssize_t Read(struct archive* a, void* client, const void** out) {
    auto* self = static_cast<InflateAhead*>(client);
    std::unique_lock lock(self->mu_);
    if (self->reading_) {
      // The piece handed out last is free again.
      self->reading_ = false;
      self->head_ = (self->head_ + 1) % kPieces;
      --self->full_;
      self->cv_.notify_all();
    }
    self->cv_.wait(lock, [self] { return self->full_ > 0 || self->ended_; });
    if (self->full_ == 0) {
      if (self->error_.empty()) return 0;
      archive_set_error(a, self->errno_, "%s", self->error_.c_str());
      return -1;
    }
    self->reading_ = true;
    const Piece& piece = self->pieces_[self->head_];
    *out = piece.bytes.get();
    return static_cast<la_ssize_t>(piece.size);
  }

 private:
  static constexpr size_t kPieces = 4;
  static constexpr size_t kPieceSize = size_t{1} << 20;
  struct Piece {
    base::ReadBuffer bytes = base::NewReadBuffer(kPieceSize);
    size_t size = 0;
  };

  InflateAhead() = default;

  void Run() {
    std::string error;
    int err = 0;
    ArchivePtr a(archive_read_new());
    if (!a) {
      error = "out of memory";
      err = ENOMEM;
    } else {
      for (SupportFn f : Decompressors()) f(a.get());
      archive_read_support_format_raw(a.get());
      struct archive_entry* e = nullptr;
      if (archive_read_open2(a.get(), &source_, nullptr, FileRead, nullptr, nullptr) !=
              ARCHIVE_OK ||
          archive_read_next_header(a.get(), &e) != ARCHIVE_OK || !Fill(a.get())) {
        error = ErrorText(a.get());
        err = archive_errno(a.get());
      }
    }
    std::lock_guard lock(mu_);
    if (fill_ > 0 && !stop_) Publish();
    error_ = std::move(error);
    errno_ = err;
    ended_ = true;
    cv_.notify_all();
  }

  // Copies the stream into the free pieces until it ends (true), fails
  // (false) or the reader stops (true).
  bool Fill(struct archive* a) {
    for (;;) {
      const void* buf = nullptr;
      size_t len = 0;
      la_int64_t at = 0;
      const int r = archive_read_data_block(a, &buf, &len, &at);
      if (r == ARCHIVE_EOF) return true;
      if (r != ARCHIVE_OK) return false;
      for (auto* p = static_cast<const char*>(buf); len > 0;) {
        if (fill_ == kPieceSize) {
          std::unique_lock lock(mu_);
          Publish();
          cv_.wait(lock, [this] { return full_ < kPieces || stop_; });
          if (stop_) return true;
        }
        Piece& piece = pieces_[tail_];
        const size_t n = std::min(len, kPieceSize - fill_);
        std::memcpy(piece.bytes.get() + fill_, p, n);
        fill_ += n;
        p += n;
        len -= n;
      }
    }
  }

  // Hands the piece being filled to the reader; under mu_.
  void Publish() {
    pieces_[tail_].size = fill_;
    tail_ = (tail_ + 1) % kPieces;
    fill_ = 0;
    ++full_;
    cv_.notify_all();
  }

  FileSource source_;
  std::thread thread_;
  Piece pieces_[kPieces];
  std::mutex mu_;
  std::condition_variable cv_;
  // The pieces from head_ on, full_ of them, are the reader's. The one
  // after them, tail_, is being filled, fill_ bytes so far: the thread's
  // alone, as are tail_ and fill_, once full_ was below kPieces.
  size_t head_ = 0;
  size_t full_ = 0;
  size_t tail_ = 0;
  size_t fill_ = 0;
  bool reading_ = false;  // the reader holds pieces_[head_]
  bool stop_ = false;
  bool ended_ = false;
  std::string error_;
  int errno_ = 0;
};

// Whether the compressed stream in `source`'s file holds a tar or cpio, by
// libarchive's own opening of it, which decompresses only its head.
bool HoldsArchive(const FileSource& source) {
  ArchivePtr a(archive_read_new());
  if (!a) return false;
  SupportKind(a.get(), ArchiveKind::kCompressed);
  FileSource probe;
  probe.fd = source.fd;
  probe.start = source.start;
  probe.size = source.size;
  const int r = archive_read_open2(a.get(), &probe, nullptr, FileRead, nullptr, nullptr);
  return r == ARCHIVE_OK || r == ARCHIVE_WARN;
}

// Opens `a`, a new reader, on the archive of `kind` that stands in
// `source`'s file, `compressed` when its head is that of a compressed
// stream. Such a one of InflateAhead::kMinSize bytes or more that holds a
// tar or cpio is decompressed ahead, by `*ahead` (then `*inflated`); any
// other is read through libarchive's filters, as is a compressed stream of
// anything else, which starts no thread. Gives what archive_read_open2
// gives.
int OpenFile(struct archive* a, ArchiveKind kind, bool compressed, FileSource* source,
             std::unique_ptr<InflateAhead>* ahead, bool* inflated) {
  if (compressed && source->size >= InflateAhead::kMinSize && HoldsArchive(*source)) {
    *ahead = InflateAhead::Start(source->fd, source->start, source->size);
  }
  if (*ahead) {
    *inflated = true;
    SupportKind(a, kind, true);
    return archive_read_open2(a, ahead->get(), nullptr, InflateAhead::Read, nullptr, nullptr);
  }
  SupportKind(a, kind);
  archive_read_set_seek_callback(a, FileSeek);
  return archive_read_open2(a, source, nullptr, FileRead, FileSkip, nullptr);
}

// One ScanArchive: the archive of the tree and every archive inside it.
class Scan {
 public:
  Scan(const SelectionRules& rules, const ArchiveLimits& limits, Hasher* hasher,
       ArchiveSink* sink, int64_t size)
      : rules_(rules), limits_(limits), hasher_(hasher), out_(sink, kHeldMax) {
    const auto own = static_cast<uint64_t>(std::max<int64_t>(size, 0));
    ratio_bytes_ = limits.ratio != 0 && own > std::numeric_limits<uint64_t>::max() / limits.ratio
                       ? std::numeric_limits<uint64_t>::max()
                       : limits.ratio * own;
  }

  bool Run(int fd, int64_t size, ArchiveKind kind, std::string* err);
  // ScanImageDirLayers.
  bool RunImageDir(int dir_fd, const std::vector<std::string>& blobs, std::string* err);

 private:
  // Scans the archive of `kind` that stands in the file from `start`. For
  // an uncompressed cpio read to its end, the offset of its end, else -1.
  int64_t Segment(int fd, int64_t size, int64_t start, ArchiveKind kind);
  // A member's name remembered for the hard links that may name it.
  struct Target {
    bool regular = false;
    bool signature = false;  // its content has a signature of the rules
    bool hashed = false;
    base::BlobId id{};
    std::optional<FileDigests> digests;
  };
  // A regular member, with its id when it was hashed.
  static Target Regular(bool signature, const base::BlobId* id, const FileDigests* digests) {
    Target t;
    t.regular = true;
    t.signature = signature;
    if (id) {
      t.hashed = true;
      t.id = *id;
      if (digests) t.digests = *digests;
    }
    return t;
  }

  // One archive being read.
  struct Level {
    struct archive* a = nullptr;
    ArchiveKind kind = ArchiveKind::kNone;
    std::string prefix;  // of its members' paths: empty, or "PATH//"
    std::string self;    // its own path, empty for the archive of the tree
    uint32_t depth = 1;
    // Passing over a member decompresses it anyway: it is read through
    // instead, each byte counted.
    bool drain = false;
    bool inflated = false;  // decompressed before libarchive reads it (InflateAhead)
    const bool* source_failed = nullptr;  // the member it is read from failed
    bool dead = false;                    // libarchive cannot go on
    bool first = true;
    bool deb = false;
    bool told_encrypted = false;
    bool failing = false;  // the last header could not be read
    bool ended = false;    // at its end, read to it
    std::unordered_map<std::string, Target> links;
    // The new cpio formats give a file's data with its last link only: its
    // earlier names wait for it, by the first name.
    struct Waiting {
      std::string name;
      time_t mtime = 0;
    };
    std::unordered_map<std::string, std::vector<Waiting>> waiting;
    std::vector<std::string> waiting_order;
    std::optional<Target> remembered;  // of the member just read
    ImageMerge* merge = nullptr;       // a layer of an image: what stands in its tree
  };

  // Where an image's layers are: the members of the tar at `fd`, of `kind`
  // and `size` bytes, or the files below the directory at `fd` (kNone).
  struct ImageSource {
    int fd = -1;
    int64_t size = 0;
    ArchiveKind kind = ArchiveKind::kNone;
  };
  class TarReads;

  enum class Got { kData, kEnd, kFailed };

  // The data of the member an archive stands at, in the blocks libarchive
  // gives, the holes of a sparse member as zeros, each byte counted into
  // the expanded bytes. Failed with an empty reason when the scan halted or
  // the data's own source failed, which is told elsewhere.
  class MemberData {
   public:
    MemberData(Scan* scan, const Level& lv, int64_t size, bool sparse)
        : scan_(scan), a_(lv.a), source_failed_(lv.source_failed), size_(size), sparse_(sparse) {}

    Got Next(size_t max, const char** data, size_t* n);
    // Appends to `*to` until it holds `want` bytes or the data ends.
    Got Read(size_t want, std::string* to);
    // Reads the rest, each block given to `tee` when not null.
    Got Rest(Hasher* tee);
    const std::string& reason() const { return reason_; }
    bool fatal() const { return fatal_; }

   private:
    Got Failed(std::string reason, bool fatal);

    Scan* scan_;
    struct archive* a_;
    const bool* source_failed_;
    int64_t size_;  // by its header, -1 when not given
    bool sparse_;
    const char* block_ = nullptr;
    size_t left_ = 0;
    int64_t block_at_ = 0;  // the offset of block_
    int64_t pos_ = 0;
    bool end_ = false;
    bool failed_ = false;
    std::string reason_;
    bool fatal_ = false;
  };

  // A nested archive's stream: `head`, read already, then the rest of the
  // member's data, each block given to `tee` when not null.
  struct Pull {
    MemberData* data = nullptr;
    Hasher* tee = nullptr;
    std::string_view head;
    bool failed = false;
  };
  static la_ssize_t PullRead(struct archive* a, void* client, const void** out);

  bool Halted() {
    if (halt_ == Halt::kNo && hasher_->Stopped()) Fail("stopped");
    return halt_ != Halt::kNo;
  }
  void Fail(std::string err) {
    halt_ = Halt::kFailed;
    failure_ = std::move(err);
  }
  void Expand(size_t n);
  std::string TooDeep() const {
    return "nested deeper than " + std::to_string(limits_.depth) + " archives (-archive_depth)";
  }

  bool Done(std::string* err);
  void Read(Level& lv, int opened, bool maybe_not_one);
  // Scans the squashfs image of the path `self` (empty for the archive of
  // the tree), an archive `depth` deep, with libsquashfs.
  void Image(SquashfsImage* image, const std::string& self, uint32_t depth);
  // Why a nested archive of `kind` and `size` bytes is not held to enter it.
  std::string NotHeld(ArchiveKind kind, uint64_t size) const;
  // Enters the archive of `kind` held in `bytes`, the member `path`, an
  // archive `depth` deep.
  void EnterHeld(const std::string& path, uint32_t depth, ArchiveKind kind,
                 const std::string& bytes);
  void Entries(Level& lv);
  void Member(Level& lv, struct archive_entry* e);
  void Content(Level& lv, struct archive_entry* e, const std::string& name, int64_t declared);
  // The names waiting for the member of `target`, whose data was read
  // (lv.remembered) or failed.
  void Resolve(Level& lv, const std::string& target);
  void Link(Level& lv, struct archive_entry* e, const std::string& name, const char* target);
  void DebData(Level& lv, struct archive_entry* e);
  bool Members(const ImageSource& tar, MemberVisitor* visitor, std::string* err);
  void Layers(const ImageSource& image, const std::vector<std::string>& blobs);
  void Layer(const ImageSource& image, const std::string& blob, ImageMerge* merge);
  bool InImage(Level& lv, struct archive_entry* e, const std::string& name);
  void NestedWhole(Level& lv, MemberData& data, struct archive_entry* e, const std::string& name,
                   std::string bytes, bool whole, int64_t size, ArchiveKind kind, bool selected,
                   bool signature);
  void NestedStream(Level& lv, MemberData& data, struct archive_entry* e, const std::string& name,
                    const std::string& bytes, int64_t size, ArchiveKind kind, bool selected,
                    bool signature);
  // Hashes a member of `size` bytes, `bytes` read of it already, the rest
  // from `data` unless `whole`; false when it failed or the scan halted.
  bool Hash(Level& lv, MemberData& data, const std::string& path, std::string_view bytes,
            bool whole, int64_t size, base::BlobId* id);
  void PassOver(Level& lv, MemberData& data, const std::string& path);
  void DataFailed(Level& lv, const MemberData& data, const std::string& path);
  void Remember(Level& lv, const std::string& name, const Target& t);
  // Whether what is remembered of members may take one more named `name`,
  // which it then takes.
  bool Afford(const std::string& name);
  Hasher* Tee(uint32_t depth);

  const SelectionRules& rules_;
  const ArchiveLimits& limits_;
  Hasher* hasher_;
  ArchiveOrder out_;
  uint64_t ratio_bytes_ = 0;  // the ratio limit times the archive's own size
  uint64_t expanded_ = 0;
  uint64_t memory_left_ = k64MiB;
  size_t links_left_ = kLinksMax;
  std::vector<std::unique_ptr<Hasher>> tees_;  // by depth
  enum class Halt { kNo, kLimit, kFailed } halt_ = Halt::kNo;
  std::string limit_;    // the limit passed
  std::string failure_;  // what made the scan fail
};

// The reads of the archive of the tree, a tar, that ScanImageTar takes.
class Scan::TarReads : public ImageTarReads {
 public:
  TarReads(Scan* scan, ImageSource tar) : scan_(scan), tar_(tar) {}
  bool Members(MemberVisitor* visitor, std::string* err) override {
    return scan_->Members(tar_, visitor, err);
  }
  void Layers(const std::vector<std::string>& blobs) override { scan_->Layers(tar_, blobs); }
  void Skipped(std::string_view reason) override { scan_->out_.Skipped("", reason); }

 private:
  Scan* scan_;
  ImageSource tar_;
};

Scan::Got Scan::MemberData::Failed(std::string reason, bool fatal) {
  failed_ = true;
  fatal_ = fatal;
  if (!scan_->Halted() && !(source_failed_ && *source_failed_)) reason_ = std::move(reason);
  return Got::kFailed;
}

Scan::Got Scan::MemberData::Next(size_t max, const char** data, size_t* n) {
  if (failed_) return Got::kFailed;
  if (scan_->Halted()) return Failed({}, false);
  while (left_ == 0 && !end_) {
    const void* buf = nullptr;
    size_t len = 0;
    la_int64_t at = 0;
    const int r = archive_read_data_block(a_, &buf, &len, &at);
    if (r == ARCHIVE_EOF) {
      end_ = true;
    } else if (r != ARCHIVE_OK) {
      // A warning here is of the content: a zip member's CRC that does not
      // match, say.
      return Failed(ErrorText(a_), r == ARCHIVE_FATAL);
    } else if (at < pos_) {
      return Failed("data out of order", false);
    } else {
      block_ = static_cast<const char*>(buf);
      left_ = len;
      block_at_ = at;
    }
  }
  // Zeros up to the next block, or to the end of a sparse member.
  const int64_t zeros_to = !end_ ? block_at_ : sparse_ && size_ > pos_ ? size_ : pos_;
  if (pos_ < zeros_to) {
    *data = kZeros;
    *n = static_cast<size_t>(std::min<int64_t>(zeros_to - pos_, kZerosSize));
    *n = std::min(*n, max);
  } else if (left_ > 0) {
    *data = block_;
    *n = std::min(left_, max);
    block_ += *n;
    left_ -= *n;
    block_at_ += static_cast<int64_t>(*n);
  } else {
    if (size_ >= 0 && pos_ < size_) return Failed("shorter than the size in its header", false);
    return Got::kEnd;
  }
  if (size_ >= 0 && static_cast<int64_t>(*n) > size_ - pos_) {
    return Failed("longer than the size in its header", false);
  }
  pos_ += static_cast<int64_t>(*n);
  scan_->Expand(*n);
  if (scan_->Halted()) return Failed({}, false);
  return Got::kData;
}

Scan::Got Scan::MemberData::Read(size_t want, std::string* to) {
  while (to->size() < want) {
    const char* d = nullptr;
    size_t n = 0;
    const Got got = Next(want - to->size(), &d, &n);
    if (got != Got::kData) return got;
    to->append(d, n);
  }
  return Got::kData;
}

Scan::Got Scan::MemberData::Rest(Hasher* tee) {
  for (;;) {
    const char* d = nullptr;
    size_t n = 0;
    const Got got = Next(std::numeric_limits<size_t>::max(), &d, &n);
    if (got != Got::kData) return got;
    if (tee) tee->Update(d, n);
  }
}

la_ssize_t Scan::PullRead(struct archive* a, void* client, const void** out) {
  auto* p = static_cast<Pull*>(client);
  if (!p->head.empty()) {
    *out = p->head.data();
    const auto n = static_cast<la_ssize_t>(p->head.size());
    p->head = {};
    return n;
  }
  const char* d = nullptr;
  size_t n = 0;
  switch (p->data->Next(std::numeric_limits<size_t>::max(), &d, &n)) {
    case Got::kEnd:
      return 0;
    case Got::kFailed:
      p->failed = true;
      archive_set_error(a, EIO, "the archive around it failed");
      return -1;
    case Got::kData:
      break;
  }
  if (p->tee) p->tee->Update(d, n);
  *out = d;
  return static_cast<la_ssize_t>(n);
}

void Scan::Expand(size_t n) {
  expanded_ += n;
  if (halt_ != Halt::kNo) return;
  if (expanded_ > limits_.bytes) {
    halt_ = Halt::kLimit;
    limit_ = "expands to more than " + std::to_string(limits_.bytes) + " bytes (-archive_bytes)";
  } else if (expanded_ > k64MiB && expanded_ > ratio_bytes_) {
    halt_ = Halt::kLimit;
    limit_ = "expands more than " + std::to_string(limits_.ratio) +
             " times its size (-archive_ratio)";
  }
}

Hasher* Scan::Tee(uint32_t depth) {
  if (tees_.size() <= depth) tees_.resize(depth + 1);
  if (!tees_[depth]) {
    tees_[depth] = std::make_unique<Hasher>();
    tees_[depth]->SetUpLike(*hasher_);
  }
  return tees_[depth].get();
}

bool Scan::Run(int fd, int64_t size, ArchiveKind kind, std::string* err) {
  if (kind == ArchiveKind::kNone) return true;
  if (limits_.depth < 1) {
    out_.Skipped("", TooDeep());
    return true;
  }
  if (kind == ArchiveKind::kSquashfs) {
    Image(SquashfsImage::OfFile(fd, size).get(), "", 1);
    return Done(err);
  }
  // A container image saved as a tar (ImageTarKind) is the tree of its
  // layers: this is where the image reader takes it, before it is read as
  // the tar it also is.
  if (kind == ArchiveKind::kTar) {
    if (const ImageTar image = ImageTarKind(fd, size); image != ImageTar::kNone) {
      TarReads tar(this, ImageSource{fd, size, kind});
      ScanImageTar(&tar, image);
      return Done(err);
    }
  }
  // An initramfs may be archives one after the other, an uncompressed cpio
  // of early firmware first: the members of each are the file's.
  for (int64_t start = 0;;) {
    const int64_t end = Segment(fd, size, start, kind);
    if (end < 0) break;
    start = NextSegment(fd, end);
    if (start < 0) break;
    std::string head(kSniffSize, '\0');
    const ssize_t n = ReadAt(fd, head.data(), head.size(), start);
    head.resize(static_cast<size_t>(std::max<ssize_t>(n, 0)));
    kind = SniffArchive(head);
    if (kind != ArchiveKind::kCpio && kind != ArchiveKind::kCompressed) break;
  }
  return Done(err);
}

bool Scan::Done(std::string* err) {
  for (const auto& tee : tees_) {
    if (tee) tee->FlushCount();
  }
  if (halt_ == Halt::kFailed) {
    *err = failure_;
    return false;
  }
  if (halt_ == Halt::kLimit) out_.Skipped("", limit_);
  return true;
}

int64_t Scan::Segment(int fd, int64_t size, int64_t start, ArchiveKind kind) {
  ArchivePtr a(archive_read_new());
  if (!a) {
    out_.Skipped("", "out of memory");
    return -1;
  }
  FileSource source;
  source.fd = fd;
  source.start = start;
  source.size = size - start;
  std::unique_ptr<InflateAhead> ahead;
  Level top;
  top.a = a.get();
  top.kind = kind;
  Read(top,
       OpenFile(a.get(), kind, kind == ArchiveKind::kCompressed, &source, &ahead, &top.inflated),
       kind == ArchiveKind::kCompressed);
  if (!top.ended || Halted() || kind != ArchiveKind::kCpio || archive_filter_count(a.get()) != 1) {
    return -1;
  }
  return start + archive_filter_bytes(a.get(), 0);
}

// Reads the archive lv.a, whose open call gave `opened`. One that
// `maybe_not_one` (a compressed stream of anything) and turns out not to be
// an archive gives nothing.
void Scan::Read(Level& lv, int opened, bool maybe_not_one) {
  if (opened != ARCHIVE_OK && opened != ARCHIVE_WARN) {
    if (Halted() || (lv.source_failed && *lv.source_failed)) return;
    if (maybe_not_one && archive_errno(lv.a) == kNoFormat) return;
    out_.Skipped(lv.self, ErrorText(lv.a));
    return;
  }
  lv.drain =
      lv.inflated || archive_filter_count(lv.a) > 1 || lv.kind == ArchiveKind::kSevenZip;
  Entries(lv);
}

void Scan::Image(SquashfsImage* image, const std::string& self, uint32_t depth) {
  // What the image gives, named in the notation below it.
  class Host : public SquashfsHost {
   public:
    Host(Scan* scan, const std::string& self, uint32_t depth)
        : scan_(scan), self_(self), prefix_(self.empty() ? "" : self + "//"), depth_(depth) {}
    void Selected(std::string_view path, time_t mtime, const base::BlobId& id,
                  const FileDigests* digests) override {
      scan_->out_.Selected(prefix_ + std::string(path), mtime, id, digests);
    }
    void Skipped(std::string_view path, std::string_view reason) override {
      scan_->out_.Skipped(path.empty() ? self_ : prefix_ + std::string(path), reason);
    }
    bool Expand(size_t n) override {
      scan_->Expand(n);
      return !scan_->Halted();
    }
    void Fail(std::string err) override { scan_->Fail(std::move(err)); }
    uint64_t Holdable() override {
      return depth_ >= scan_->limits_.depth ? 0 : scan_->memory_left_;
    }
    void Nested(std::string_view name, ArchiveKind kind, const std::string* bytes,
                uint64_t size) override {
      const std::string path = prefix_ + std::string(name);
      if (depth_ >= scan_->limits_.depth) {
        scan_->out_.Skipped(path, scan_->TooDeep());
      } else if (!bytes) {
        scan_->out_.Skipped(path, scan_->NotHeld(kind, size));
      } else {
        scan_->EnterHeld(path, depth_ + 1, kind, *bytes);
      }
    }

   private:
    Scan* scan_;
    const std::string& self_;
    const std::string prefix_;
    const uint32_t depth_;
  };
  Host host(this, self, depth);
  ScanSquashfs(image, rules_, hasher_, &host);
}

void Scan::Entries(Level& lv) {
  int64_t failed_at = -1;
  while (!lv.dead && !Halted()) {
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(lv.a, &e);
    if (r == ARCHIVE_EOF) {
      lv.ended = true;
      break;
    }
    if (Halted() || (lv.source_failed && *lv.source_failed)) return;
    if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
      // A warning here is of the header, such as a name that is not in the
      // locale's character set: the member is read as named.
      lv.failing = false;
      Member(lv, e);
      continue;
    }
    // A header that cannot be read: libarchive may find the next one, but
    // not when it fails again where it stands. Damage that takes several
    // headers is told once.
    const int64_t at = archive_filter_bytes(lv.a, 0);
    if (!lv.failing || r == ARCHIVE_FATAL) out_.Skipped(lv.self, ErrorText(lv.a));
    lv.failing = true;
    if (r == ARCHIVE_FATAL || at == failed_at) return;
    failed_at = at;
  }
  if (lv.dead || Halted() || (lv.source_failed && *lv.source_failed)) return;
  // Names of a file whose data never came: an empty one.
  for (const std::string& target : lv.waiting_order) {
    if (!lv.waiting.count(target)) continue;
    lv.remembered = Target{};
    lv.remembered->regular = true;
    hasher_->Begin(0);
    std::string err;
    if (!hasher_->Finish(&lv.remembered->id, &err)) {
      Fail(std::move(err));
      return;
    }
    lv.remembered->hashed = true;
    if (hasher_->digests()) lv.remembered->digests = *hasher_->digests();
    Resolve(lv, target);
  }
}

void Scan::Resolve(Level& lv, const std::string& target) {
  const auto it = lv.waiting.find(target);
  if (it == lv.waiting.end()) return;
  for (const Level::Waiting& w : it->second) {
    const std::string path = lv.prefix + w.name;
    const SuffixVerdict verdict = rules_.Classify(w.name);
    if (!lv.remembered) {
      if (verdict != SuffixVerdict::kBlack) out_.Skipped(path, "hard link to a member not read");
      continue;
    }
    const Target t = *lv.remembered;
    Remember(lv, w.name, t);
    if (verdict == SuffixVerdict::kBlack || (verdict == SuffixVerdict::kTest && !t.signature)) {
      continue;
    }
    if (!t.hashed) {
      out_.Skipped(path, "hard link to a member not fingerprinted");
      continue;
    }
    out_.Selected(path, w.mtime, t.id, t.digests ? &*t.digests : nullptr);
  }
  lv.waiting.erase(it);
}

void Scan::Member(Level& lv, struct archive_entry* e) {
  const char* raw = archive_entry_pathname(e);
  if (!raw) raw = archive_entry_pathname_utf8(e);
  const std::string name = ArchiveMemberName(raw ? raw : "");
  const bool first = lv.first;
  lv.first = false;
  // A .deb is the tree its data.tar holds.
  if (first && lv.kind == ArchiveKind::kAr) lv.deb = name == "debian-binary";
  if (lv.deb) {
    if (name.starts_with("data.tar")) DebData(lv, e);
    return;
  }
  if (name.empty()) return;
  if (lv.merge && !InImage(lv, e, name)) return;
  const char* hardlink = archive_entry_hardlink(e);
  const int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
  // A hard link with data of its own (pax allows it, and the new cpio
  // formats give the data with the last link) is read as a member.
  if (hardlink && declared <= 0) {
    Link(lv, e, name, hardlink);
    return;
  }
  // ar has regular members only, whose mode may lack the file type.
  const auto type = archive_entry_filetype(e);
  const bool regular = type == AE_IFREG || (type == 0 && lv.kind == ArchiveKind::kAr);
  const bool cpio = (archive_format(lv.a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_CPIO;
  if (cpio && regular && !hardlink && declared == 0 && archive_entry_nlink(e) > 1 &&
      Afford(name)) {
    std::vector<Level::Waiting>& names = lv.waiting[name];
    if (names.empty()) lv.waiting_order.push_back(name);
    names.push_back({name, archive_entry_mtime(e)});
    return;
  }
  if (!hardlink && !regular) {
    Remember(lv, name, Target{});
    return;
  }
  lv.remembered.reset();
  Content(lv, e, name, declared);
  // The names before it of a file whose data came with its last one, which
  // are entries after it.
  if (hardlink && !lv.waiting.empty()) Resolve(lv, ArchiveMemberName(hardlink));
}

void Scan::Content(Level& lv, struct archive_entry* e, const std::string& name,
                   int64_t declared) {
  const std::string path = lv.prefix + name;
  if (archive_entry_is_encrypted(e)) {
    if (!lv.told_encrypted) {
      out_.Skipped(lv.self,
                   "encrypted " + std::string(KindName(lv.kind)) + " entries are not read");
      lv.told_encrypted = true;
    }
    return;
  }
  MemberData data(this, lv, declared, archive_entry_sparse_count(e) > 0);
  // The head: what the signature test and SniffArchive look at.
  std::string bytes;
  const size_t want = declared >= 0 ? static_cast<size_t>(std::min<int64_t>(declared, kSniffSize))
                                    : kSniffSize;
  Got got = data.Read(want, &bytes);
  if (got == Got::kFailed) {
    DataFailed(lv, data, path);
    return;
  }
  bool whole = got == Got::kEnd;
  int64_t size = declared;
  if (size < 0) {
    // Hashed from memory, whose blob id needs the size first.
    const uint64_t limit = std::min(k64MiB, memory_left_);
    if (!whole) got = data.Read(static_cast<size_t>(limit) + 1, &bytes);
    if (got == Got::kFailed) {
      DataFailed(lv, data, path);
      return;
    }
    if (got == Got::kData) {
      out_.Skipped(path, limit == k64MiB ? "size not given and over 64 MiB"
                                         : "size not given and over the memory left to its "
                                           "archive");
      PassOver(lv, data, path);
      return;
    }
    whole = true;
    size = static_cast<int64_t>(bytes.size());
  }
  const SuffixVerdict verdict = rules_.Classify(name);
  const std::string_view window(bytes.data(), std::min(bytes.size(), rules_.head_size()));
  const bool signature = rules_.Signature(window, size) == SignatureVerdict::kSelected;
  const bool selected =
      verdict == SuffixVerdict::kWhite || (verdict == SuffixVerdict::kTest && signature);
  const ArchiveKind kind = SniffArchive(bytes);
  const bool too_deep = kind != ArchiveKind::kNone && lv.depth >= limits_.depth;
  if (kind != ArchiveKind::kNone && !too_deep) {
    if (whole || ReadAtAnyOffset(kind)) {
      NestedWhole(lv, data, e, name, std::move(bytes), whole, size, kind, selected, signature);
    } else {
      NestedStream(lv, data, e, name, bytes, size, kind, selected, signature);
    }
    return;
  }
  if (selected) {
    base::BlobId id;
    if (!Hash(lv, data, path, bytes, whole, size, &id)) return;
    out_.Selected(path, archive_entry_mtime(e), id, hasher_->digests());
    Remember(lv, name, Regular(signature, &id, hasher_->digests()));
  } else {
    Remember(lv, name, Regular(signature, nullptr, nullptr));
    if (!whole) PassOver(lv, data, path);
    if (lv.dead || Halted()) return;
  }
  if (too_deep) out_.Skipped(path, TooDeep());
}

bool Scan::Hash(Level& lv, MemberData& data, const std::string& path, std::string_view bytes,
                bool whole, int64_t size, base::BlobId* id) {
  hasher_->Begin(size);
  hasher_->Update(bytes.data(), bytes.size());
  if (!whole && data.Rest(hasher_) == Got::kFailed) {
    DataFailed(lv, data, path);
    return false;
  }
  std::string err;
  if (!hasher_->Finish(id, &err)) {
    Fail(std::move(err));
    return false;
  }
  return true;
}

void Scan::PassOver(Level& lv, MemberData& data, const std::string& path) {
  if (lv.drain && data.Rest(nullptr) == Got::kFailed) DataFailed(lv, data, path);
}

void Scan::DataFailed(Level& lv, const MemberData& data, const std::string& path) {
  if (!data.reason().empty()) out_.Skipped(path, data.reason());
  if (data.fatal()) lv.dead = true;
}

bool Scan::Afford(const std::string& name) {
  // A rough cost of an entry of the maps.
  const size_t cost = sizeof(Target) + 2 * name.size() + 32;
  if (links_left_ < cost) return false;
  links_left_ -= cost;
  return true;
}

void Scan::Remember(Level& lv, const std::string& name, const Target& t) {
  if (!HasHardLinks(lv.kind)) return;
  lv.remembered = t;
  if (Afford(name)) lv.links[name] = t;
}

void Scan::Link(Level& lv, struct archive_entry* e, const std::string& name, const char* target) {
  const std::string path = lv.prefix + name;
  const std::string to = ArchiveMemberName(target);
  if (const auto w = lv.waiting.find(to); w != lv.waiting.end() && Afford(name)) {
    w->second.push_back({name, archive_entry_mtime(e)});
    return;
  }
  const auto it = lv.links.find(to);
  if (it == lv.links.end()) {
    if (rules_.Classify(name) != SuffixVerdict::kBlack) {
      out_.Skipped(path, "hard link to no earlier member");
    }
    return;
  }
  const Target t = it->second;
  if (!t.regular) return;
  Remember(lv, name, t);
  const SuffixVerdict verdict = rules_.Classify(name);
  if (verdict == SuffixVerdict::kBlack || (verdict == SuffixVerdict::kTest && !t.signature)) return;
  if (!t.hashed) {
    out_.Skipped(path, "hard link to a member not fingerprinted");
    return;
  }
  out_.Selected(path, archive_entry_mtime(e), t.id, t.digests ? &*t.digests : nullptr);
}

void Scan::DebData(Level& lv, struct archive_entry* e) {
  const int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
  MemberData data(this, lv, declared, false);
  Pull pull;
  pull.data = &data;
  {
    ArchivePtr b(archive_read_new());
    if (!b) {
      out_.Skipped(lv.self, "out of memory");
      return;
    }
    SupportKind(b.get(), ArchiveKind::kCompressed);
    Level inner;
    inner.a = b.get();
    inner.kind = ArchiveKind::kCompressed;
    inner.prefix = lv.prefix;
    inner.self = lv.self;
    inner.depth = lv.depth;
    inner.source_failed = &pull.failed;
    Read(inner, archive_read_open2(b.get(), &pull, nullptr, PullRead, nullptr, nullptr), false);
  }
  if (pull.failed) {
    DataFailed(lv, data, lv.self);
    return;
  }
  if (lv.drain && data.Rest(nullptr) == Got::kFailed) DataFailed(lv, data, lv.self);
}

void Scan::NestedWhole(Level& lv, MemberData& data, struct archive_entry* e,
                       const std::string& name, std::string bytes, bool whole, int64_t size,
                       ArchiveKind kind, bool selected, bool signature) {
  const std::string path = lv.prefix + name;
  const time_t mtime = archive_entry_mtime(e);
  if (!whole && static_cast<uint64_t>(size) > memory_left_) {
    // Not entered; still an entry of its own.
    const std::string why = NotHeld(kind, static_cast<uint64_t>(size));
    if (selected) {
      base::BlobId id;
      if (!Hash(lv, data, path, bytes, false, size, &id)) return;
      out_.Selected(path, mtime, id, hasher_->digests());
      Remember(lv, name, Regular(signature, &id, hasher_->digests()));
    } else {
      Remember(lv, name, Regular(signature, nullptr, nullptr));
      PassOver(lv, data, path);
      if (lv.dead || Halted()) return;
    }
    out_.Skipped(path, why);
    return;
  }
  if (!whole) {
    bytes.reserve(static_cast<size_t>(size));
    Got got = data.Read(static_cast<size_t>(size), &bytes);
    if (got == Got::kData) got = data.Rest(nullptr);
    if (got == Got::kFailed) {
      DataFailed(lv, data, path);
      return;
    }
  }
  if (selected) {
    base::BlobId id;
    if (!Hash(lv, data, path, bytes, true, size, &id)) return;
    out_.Selected(path, mtime, id, hasher_->digests());
    Remember(lv, name, Regular(signature, &id, hasher_->digests()));
  } else {
    Remember(lv, name, Regular(signature, nullptr, nullptr));
  }
  EnterHeld(path, lv.depth + 1, kind, bytes);
}

std::string Scan::NotHeld(ArchiveKind kind, uint64_t size) const {
  return "nested " + std::string(KindName(kind)) +
         (size > k64MiB ? " over 64 MiB" : " over the memory left to its archive");
}

void Scan::EnterHeld(const std::string& path, uint32_t depth, ArchiveKind kind,
                     const std::string& bytes) {
  memory_left_ -= bytes.size();
  if (kind == ArchiveKind::kSquashfs) {
    Image(SquashfsImage::OfBytes(bytes).get(), path, depth);
  } else {
    ArchivePtr b(archive_read_new());
    if (!b) {
      out_.Skipped(path, "out of memory");
    } else {
      SupportKind(b.get(), kind);
      Level inner;
      inner.a = b.get();
      inner.kind = kind;
      inner.prefix = path + "//";
      inner.self = path;
      inner.depth = depth;
      Read(inner, archive_read_open_memory(b.get(), bytes.data(), bytes.size()),
           kind == ArchiveKind::kCompressed);
    }
  }
  memory_left_ += bytes.size();
}

void Scan::NestedStream(Level& lv, MemberData& data, struct archive_entry* e,
                        const std::string& name, const std::string& bytes, int64_t size,
                        ArchiveKind kind, bool selected, bool signature) {
  const std::string path = lv.prefix + name;
  Hasher* tee = selected ? Tee(lv.depth) : nullptr;
  if (tee) {
    tee->Begin(size);
    tee->Update(bytes.data(), bytes.size());
    out_.Hold();
  }
  Pull pull;
  pull.data = &data;
  pull.tee = tee;
  pull.head = bytes;
  bool opened = false;
  {
    ArchivePtr b(archive_read_new());
    if (b) {
      opened = true;
      SupportKind(b.get(), kind);
      Level inner;
      inner.a = b.get();
      inner.kind = kind;
      inner.prefix = path + "//";
      inner.self = path;
      inner.depth = lv.depth + 1;
      inner.source_failed = &pull.failed;
      Read(inner, archive_read_open2(b.get(), &pull, nullptr, PullRead, nullptr, nullptr),
           kind == ArchiveKind::kCompressed);
    }
  }
  // The rest of the member: for its id, or where passing over it would
  // decompress it anyway.
  Got got = pull.failed ? Got::kFailed : Got::kEnd;
  if (got != Got::kFailed && (tee || lv.drain)) got = data.Rest(tee);
  if (!tee) {
    if (got == Got::kFailed) DataFailed(lv, data, path);
    Remember(lv, name, Regular(signature, nullptr, nullptr));
    if (!opened) out_.Skipped(path, "out of memory");
    return;
  }
  if (got == Got::kFailed || Halted()) {
    if (data.reason().empty()) {
      out_.Release(nullptr);
    } else {
      const ArchiveRecord skip{path, data.reason(), 0, {}, {}};
      out_.Release(&skip);
    }
    if (data.fatal()) lv.dead = true;
    return;
  }
  ArchiveRecord entry{path, {}, archive_entry_mtime(e), {}, {}};
  std::string err;
  if (!tee->Finish(&entry.id, &err)) {
    Fail(std::move(err));
    out_.Release(nullptr);
    return;
  }
  if (tee->digests()) entry.digests = *tee->digests();
  out_.Release(&entry);
  Remember(lv, name, Regular(signature, &entry.id, tee->digests()));
  if (!opened) out_.Skipped(path, "out of memory");
}

bool Scan::RunImageDir(int dir_fd, const std::vector<std::string>& blobs, std::string* err) {
  if (limits_.depth < 1) {
    out_.Skipped("", TooDeep());
    return true;
  }
  Layers(ImageSource{dir_fd, 0, ArchiveKind::kNone}, blobs);
  return Done(err);
}

// What this reads counts to the limits while it reads; the layers it
// leads to are read after it, and counted afresh.
bool Scan::Members(const ImageSource& tar, MemberVisitor* visitor, std::string* err) {
  const uint64_t expanded = expanded_;
  ArchivePtr a(archive_read_new());
  if (!a) {
    *err = "out of memory";
    return false;
  }
  SupportKind(a.get(), tar.kind);
  FileSource source;
  source.fd = tar.fd;
  source.size = tar.size;
  archive_read_set_seek_callback(a.get(), FileSeek);
  Level lv;
  lv.a = a.get();
  lv.kind = tar.kind;
  const int opened = archive_read_open2(a.get(), &source, nullptr, FileRead, FileSkip, nullptr);
  if (opened != ARCHIVE_OK && opened != ARCHIVE_WARN) {
    *err = ErrorText(a.get());
    return false;
  }
  lv.drain = archive_filter_count(a.get()) > 1;
  for (;;) {
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      *err = ErrorText(a.get());
      return false;
    }
    const char* raw = archive_entry_pathname(e);
    if (!raw) raw = archive_entry_pathname_utf8(e);
    const int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
    const bool regular =
        archive_entry_filetype(e) == AE_IFREG && !archive_entry_hardlink(e) && declared >= 0;
    const std::string name = ArchiveMemberName(raw ? raw : "");
    const MemberWish wish = visitor->Visit(name, regular ? declared : -1);
    if (wish == MemberWish::kStop) break;
    MemberData data(this, lv, declared, archive_entry_sparse_count(e) > 0);
    Got got = Got::kEnd;
    if (wish == MemberWish::kRead && regular && declared <= static_cast<int64_t>(k64MiB)) {
      std::string content;
      got = data.Read(static_cast<size_t>(declared), &content);
      if (got == Got::kData) got = data.Rest(nullptr);
      if (got != Got::kFailed) visitor->Content(name, std::move(content));
    } else if (lv.drain) {
      got = data.Rest(nullptr);
    }
    if (got == Got::kFailed) {
      *err = data.reason();
      return false;
    }
  }
  if (Halted()) {
    err->clear();
    return false;
  }
  expanded_ = expanded;
  return true;
}

void Scan::Layers(const ImageSource& image, const std::vector<std::string>& blobs) {
  ImageMerge merge;
  for (size_t i = 0; i < blobs.size() && !Halted(); ++i) {
    if (!merge.BeginLayer(i + 1 == blobs.size())) {
      out_.Skipped("", "more than " + std::to_string(kMaxImageLayers) + " layers");
      return;
    }
    Layer(image, blobs[i], &merge);
  }
}

// One layer of an image, `blob` its member of the image's tar or its file
// below the image's directory. Its members are named as the image's own.
void Scan::Layer(const ImageSource& image, const std::string& blob, ImageMerge* merge) {
  const std::string about = "layer " + blob + ": ";
  base::File file;
  FileSource source;
  source.fd = image.fd;
  source.size = image.size;
  bool compressed = false;  // the layer file's head says so
  if (image.kind == ArchiveKind::kNone) {
    file = base::File(
        base::OpenBeneath(image.fd, blob.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!file.valid() || ::fstat(file.fd(), &st) != 0) {
      out_.Skipped("", base::OsError("open", blob, errno));
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      out_.Skipped("", about + "not a regular file");
      return;
    }
    source.fd = file.fd();
    source.size = st.st_size;
    char head[64];
    const ssize_t n = ReadAt(source.fd, head, sizeof head, 0);
    compressed =
        n > 0 && SniffArchive({head, static_cast<size_t>(n)}) == ArchiveKind::kCompressed;
  }
  ArchivePtr a(archive_read_new());
  if (!a) {
    out_.Skipped("", "out of memory");
    return;
  }
  // A layer file is a tar, plain or compressed.
  std::unique_ptr<InflateAhead> ahead;
  Level layer;
  layer.kind = ArchiveKind::kCompressed;
  layer.merge = merge;
  const int opened =
      OpenFile(a.get(), image.kind == ArchiveKind::kNone ? ArchiveKind::kCompressed : image.kind,
               compressed, &source, &ahead, &layer.inflated);
  if (opened != ARCHIVE_OK && opened != ARCHIVE_WARN) {
    if (!Halted())
      out_.Skipped("", (image.kind == ArchiveKind::kNone ? about : "") + ErrorText(a.get()));
    return;
  }
  if (image.kind == ArchiveKind::kNone) {
    layer.a = a.get();
    Read(layer, opened, false);
    return;
  }
  // A member of the image's tar, past the members before it: those were
  // read through once already, within the limits.
  Level outer;
  outer.a = a.get();
  outer.kind = image.kind;
  for (;;) {
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) {
      out_.Skipped("", about + "not in the image");
      return;
    }
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      out_.Skipped("", ErrorText(a.get()));
      return;
    }
    const char* raw = archive_entry_pathname(e);
    if (!raw) raw = archive_entry_pathname_utf8(e);
    if (ArchiveMemberName(raw ? raw : "") != blob) continue;
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e)) {
      out_.Skipped("", about + "not a regular member");
      return;
    }
    const int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
    MemberData data(this, outer, declared, archive_entry_sparse_count(e) > 0);
    Pull pull;
    pull.data = &data;
    ArchivePtr b(archive_read_new());
    if (!b) {
      out_.Skipped("", "out of memory");
      return;
    }
    SupportKind(b.get(), ArchiveKind::kCompressed);
    layer.a = b.get();
    layer.source_failed = &pull.failed;
    const int in = archive_read_open2(b.get(), &pull, nullptr, PullRead, nullptr, nullptr);
    if (in == ARCHIVE_OK || in == ARCHIVE_WARN) {
      Read(layer, in, false);
    } else if (!pull.failed && !Halted()) {
      out_.Skipped("", about + ErrorText(b.get()));
    }
    if (pull.failed) DataFailed(outer, data, "");
    return;
  }
}

// Whether a member of an image's layer stands in the image's tree; one
// that does not is passed over. A hard link may still name a regular file
// passed over, and is then told to have no id.
bool Scan::InImage(Level& lv, struct archive_entry* e, const std::string& name) {
  const auto type = archive_entry_filetype(e);
  const bool shown = lv.merge->Add(name, type == AE_IFDIR);
  if (lv.merge->bytes() > kMergeMax && halt_ == Halt::kNo) {
    halt_ = Halt::kLimit;
    limit_ = "has more paths in its layers than " + std::to_string(kMergeMax >> 20) +
             " MiB holds to merge them";
  }
  if (Halted()) return false;
  if (shown) return true;
  if (type == AE_IFREG && !archive_entry_hardlink(e)) {
    Remember(lv, name, Regular(true, nullptr, nullptr));
  }
  const int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
  MemberData data(this, lv, declared, archive_entry_sparse_count(e) > 0);
  PassOver(lv, data, lv.prefix + name);
  return false;
}

}  // namespace

ImageTar ImageTarKind(int fd, int64_t size) {
  ArchivePtr a(archive_read_new());
  if (!a) return ImageTar::kNone;
  archive_read_support_format_tar(a.get());
  FileSource source;
  source.fd = fd;
  source.size = size;
  archive_read_set_seek_callback(a.get(), FileSeek);
  if (archive_read_open2(a.get(), &source, nullptr, FileRead, FileSkip, nullptr) != ARCHIVE_OK) {
    return ImageTar::kNone;
  }
  bool docker = false;
  bool oci = false;
  struct archive_entry* e = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &e);
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) break;
    const char* raw = archive_entry_pathname(e);
    if (!raw || archive_entry_filetype(e) != AE_IFREG) continue;
    const std::string name = ArchiveMemberName(raw);
    docker = docker || name == "manifest.json";
    oci = oci || name == "oci-layout";
  }
  return docker ? ImageTar::kDocker : oci ? ImageTar::kOci : ImageTar::kNone;
}

bool ScanArchive(int fd, int64_t size, ArchiveKind kind, const SelectionRules& rules,
                 const ArchiveLimits& limits, Hasher* hasher, ArchiveSink* sink,
                 std::string* err) {
  Scan scan(rules, limits, hasher, sink, size);
  return scan.Run(fd, size, kind, err);
}

bool ScanImageDirLayers(int dir_fd, int64_t size, const std::vector<std::string>& blobs,
                        const SelectionRules& rules, const ArchiveLimits& limits, Hasher* hasher,
                        ArchiveSink* sink, std::string* err) {
  Scan scan(rules, limits, hasher, sink, size);
  return scan.RunImageDir(dir_fd, blobs, err);
}

}  // namespace tessary::business_cus
