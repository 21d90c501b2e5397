#include "business_cus/squashfs_image.h"

#include <endian.h>
#include <sqfs/block.h>
#include <sqfs/compressor.h>
#include <sqfs/dir.h>
#include <sqfs/error.h>
#include <sqfs/frag_table.h>
#include <sqfs/inode.h>
#include <sqfs/io.h>
#include <sqfs/meta_reader.h>
#include <sqfs/predef.h>
#include <sqfs/super.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/os_error.h"

namespace tessary::business_cus {
namespace {

// The on-disk inodes are read into libsquashfs's structures of them, as
// the library itself does: little-endian, without padding.
static_assert(sizeof(sqfs_inode_t) == 16);
static_assert(sizeof(sqfs_inode_dir_t) == 16);
static_assert(sizeof(sqfs_inode_dir_ext_t) == 24);
static_assert(sizeof(sqfs_inode_file_t) == 16);
static_assert(sizeof(sqfs_inode_file_ext_t) == 40);

// A file's fragment index when its tail is in a block of its own.
constexpr uint32_t kNoFragment = 0xFFFFFFFF;
// Block sizes of a file read from the inode table at a time.
constexpr size_t kSizesAtOnce = 256;

struct Destroy {
  void operator()(void* p) const { sqfs_destroy(p); }
};
struct Free {
  void operator()(void* p) const { sqfs_free(p); }
};

// The image as libsquashfs reads it; the sqfs_file_t comes first, so that
// the library's pointer to it is a pointer to the Source.
struct Source {
  sqfs_file_t file;
  int fd = -1;             // read with pread, or else...
  std::string_view bytes;  // ...held in memory
  uint64_t size = 0;
  int read_errno = 0;  // of a pread that failed
  bool cut = false;    // a pread that found the file shorter than its size
};

Source* SourceOf(sqfs_file_t* file) { return reinterpret_cast<Source*>(file); }

// The image's decompressor, through which the metadata it decompresses is
// counted; the sqfs_compressor_t comes first, as in Source.
struct Counted {
  sqfs_compressor_t cmp;
  sqfs_compressor_t* inner = nullptr;
  std::function<bool(size_t)> count;  // false to stop
};

Counted* CountedOf(const sqfs_compressor_t* cmp) {
  return reinterpret_cast<Counted*>(const_cast<sqfs_compressor_t*>(cmp));
}

void CountedConfiguration(const sqfs_compressor_t* cmp, sqfs_compressor_config_t* config) {
  const sqfs_compressor_t* inner = CountedOf(cmp)->inner;
  inner->get_configuration(inner, config);
}
int CountedWriteOptions(sqfs_compressor_t*, sqfs_file_t*) { return SQFS_ERROR_UNSUPPORTED; }
int CountedReadOptions(sqfs_compressor_t* cmp, sqfs_file_t* file) {
  sqfs_compressor_t* inner = CountedOf(cmp)->inner;
  return inner->read_options(inner, file);
}
sqfs_s32 CountedBlock(sqfs_compressor_t* cmp, const sqfs_u8* in, sqfs_u32 size, sqfs_u8* out,
                      sqfs_u32 outsize) {
  Counted* c = CountedOf(cmp);
  const sqfs_s32 n = c->inner->do_block(c->inner, in, size, out, outsize);
  if (n > 0 && !c->count(static_cast<size_t>(n))) return SQFS_ERROR_IO;
  return n;
}

int ReadAt(sqfs_file_t* file, sqfs_u64 offset, void* buffer, size_t size) {
  Source* src = SourceOf(file);
  if (offset > src->size || size > src->size - offset) return SQFS_ERROR_OUT_OF_BOUNDS;
  if (size == 0) return 0;
  char* out = static_cast<char*>(buffer);
  if (src->fd < 0) {
    std::memcpy(out, src->bytes.data() + offset, size);
    return 0;
  }
  while (size > 0) {
    const ssize_t n = ::pread(src->fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      src->read_errno = errno;
      return SQFS_ERROR_IO;
    }
    if (n == 0) {
      src->cut = true;
      return SQFS_ERROR_IO;
    }
    out += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int WriteAt(sqfs_file_t*, sqfs_u64, const void*, size_t) { return SQFS_ERROR_UNSUPPORTED; }
sqfs_u64 GetSize(const sqfs_file_t* file) { return reinterpret_cast<const Source*>(file)->size; }
int Truncate(sqfs_file_t*, sqfs_u64) { return SQFS_ERROR_UNSUPPORTED; }
// The Source is owned by the image, never by the library.
void Keep(sqfs_object_t*) {}

// A directory entry's name that a path could be made of: a name of the
// path notation (not empty, not ".", no '/'), of no more than a
// directory entry of squashfs holds (256 bytes), and without a zero byte.
bool NameOk(std::string_view name) {
  return !name.empty() && name.size() <= 256 && name != "." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The file Walk visits: where its content is and how far it has been read.
struct Content {
  bool readable = false;
  uint64_t left = 0;    // bytes not given yet
  uint64_t blocks = 0;  // its full blocks, and its last when it has no fragment
  uint64_t next = 0;    // the block given next
  uint64_t at = 0;      // where that block is in the image
  uint32_t fragment = kNoFragment;
  uint32_t fragment_offset = 0;
  uint64_t sizes_block = 0;  // where the block sizes not read yet are in the inode table
  size_t sizes_offset = 0;
  uint32_t sizes[kSizesAtOnce] = {};
  size_t sizes_have = 0;  // in sizes, from sizes_next on
  size_t sizes_next = 0;
};

}  // namespace

struct SquashfsImage::State {
  Source src;
  sqfs_super_t super{};
  std::unique_ptr<sqfs_compressor_t, Destroy> inner;
  Counted cmp;
  std::function<bool(size_t)> budget;
  bool stopped = false;  // the budget said so
  std::unique_ptr<sqfs_meta_reader_t, Destroy> inodes;
  std::unique_ptr<sqfs_meta_reader_t, Destroy> dirs;
  std::unique_ptr<sqfs_frag_table_t, Destroy> fragments;
  bool open = false;
  std::unique_ptr<sqfs_u8[]> packed;  // a block as the image holds it
  std::unique_ptr<sqfs_u8[]> block;   // the block given last
  std::unique_ptr<sqfs_u8[]> frag;    // the fragment block read last
  size_t frag_size = 0;
  uint32_t frag_index = kNoFragment;
  Content file;

  // Counts `n` bytes expanded; false once the budget says stop.
  bool Count(size_t n) {
    if (!stopped && budget && !budget(n)) stopped = true;
    return !stopped;
  }
  // The reason for a failure of libsquashfs (`err`) reading `what`; empty
  // once the budget said stop.
  std::string Failure(std::string_view what, int err) const;
  // Where a directory's entries are in the directory table: the block's
  // offset from the table's start, the offset in the block, their size.
  struct Listing {
    uint32_t block = 0;
    uint16_t offset = 0;
    uint32_t size = 0;
    bool operator==(const Listing&) const = default;
  };
  // Reads the inode `ref` refers to (its block's offset in the inode table,
  // shifted left 16 bits, and its offset in the block): its basic type, its
  // modification time and, for a directory, where its entries are; for a
  // regular file, `file` is made ready to read. Gives 0 or an SQFS_ERROR.
  int ReadInode(uint64_t ref, uint16_t* type, uint32_t* mtime, Listing* listing);
  // The size, as the block list has it, of the file's next block.
  bool NextSize(uint32_t* size, int* err);
  int ReadBlock(uint64_t at, uint32_t stored, sqfs_u8* out, size_t* got);
};

std::string SquashfsImage::State::Failure(std::string_view what, int err) const {
  if (stopped) return "";
  if (src.read_errno) return "read: " + base::ErrnoText(src.read_errno);
  if (src.cut) return "truncated";
  if (err == SQFS_ERROR_ALLOC) return "out of memory";
  return "corrupt " + std::string(what);
}

int SquashfsImage::State::ReadInode(uint64_t ref, uint16_t* type, uint32_t* mtime,
                                    Listing* listing) {
  const uint64_t at = ref >> 16;
  const size_t offset = ref & 0xFFFF;
  const uint64_t table_size = super.directory_table_start - super.inode_table_start;
  if (offset >= SQFS_META_BLOCK_SIZE || at >= table_size) return SQFS_ERROR_OUT_OF_BOUNDS;
  sqfs_meta_reader_t* m = inodes.get();
  int err = sqfs_meta_reader_seek(m, super.inode_table_start + at, offset);
  sqfs_inode_t base;
  if (!err) err = sqfs_meta_reader_read(m, &base, sizeof base);
  if (err) return err;
  const uint16_t full_type = le16toh(base.type);
  *mtime = le32toh(base.mod_time);
  file = Content();
  switch (full_type) {
    case SQFS_INODE_DIR: {
      sqfs_inode_dir_t dir;
      err = sqfs_meta_reader_read(m, &dir, sizeof dir);
      listing->block = le32toh(dir.start_block);
      listing->offset = le16toh(dir.offset);
      listing->size = le16toh(dir.size);
      break;
    }
    case SQFS_INODE_EXT_DIR: {
      sqfs_inode_dir_ext_t dir;
      err = sqfs_meta_reader_read(m, &dir, sizeof dir);
      listing->block = le32toh(dir.start_block);
      listing->offset = le16toh(dir.offset);
      listing->size = le32toh(dir.size);
      break;
    }
    case SQFS_INODE_FILE: {
      sqfs_inode_file_t f;
      err = sqfs_meta_reader_read(m, &f, sizeof f);
      file.at = le32toh(f.blocks_start);
      file.left = le32toh(f.file_size);
      file.fragment = le32toh(f.fragment_index);
      file.fragment_offset = le32toh(f.fragment_offset);
      break;
    }
    case SQFS_INODE_EXT_FILE: {
      sqfs_inode_file_ext_t f;
      err = sqfs_meta_reader_read(m, &f, sizeof f);
      file.at = le64toh(f.blocks_start);
      file.left = le64toh(f.file_size);
      file.fragment = le32toh(f.fragment_idx);
      file.fragment_offset = le32toh(f.fragment_offset);
      break;
    }
    default:
      if (full_type < SQFS_INODE_SLINK || full_type > SQFS_INODE_EXT_SOCKET) {
        return SQFS_ERROR_CORRUPTED;
      }
  }
  if (err) return err;
  *type = full_type > SQFS_INODE_SOCKET ? static_cast<uint16_t>(full_type - 7) : full_type;
  if (*type == SQFS_INODE_FILE) {
    // As the kernel has it: a file with a fragment keeps the bytes past its
    // last full block there.
    file.blocks = file.left / super.block_size;
    if (file.fragment == kNoFragment && file.left % super.block_size) ++file.blocks;
    sqfs_meta_reader_get_position(m, &file.sizes_block, &file.sizes_offset);
    file.readable = true;
  }
  return 0;
}

bool SquashfsImage::State::NextSize(uint32_t* size, int* err) {
  if (file.sizes_next == file.sizes_have) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kSizesAtOnce, file.blocks - file.next));
    sqfs_meta_reader_t* m = inodes.get();
    *err = sqfs_meta_reader_seek(m, file.sizes_block, file.sizes_offset);
    if (!*err) *err = sqfs_meta_reader_read(m, file.sizes, n * sizeof file.sizes[0]);
    if (*err) return false;
    sqfs_meta_reader_get_position(m, &file.sizes_block, &file.sizes_offset);
    file.sizes_have = n;
    file.sizes_next = 0;
  }
  *size = le32toh(file.sizes[file.sizes_next++]);
  return true;
}

// Reads the block of `stored` (its size in the image and whether it is
// compressed, as a block list or the fragment table gives it) at `at` into
// `out`, a buffer of a block, its size in `*got`.
int SquashfsImage::State::ReadBlock(uint64_t at, uint32_t stored, sqfs_u8* out, size_t* got) {
  const uint32_t n = SQFS_ON_DISK_BLOCK_SIZE(stored);
  if (n > super.block_size) return SQFS_ERROR_CORRUPTED;
  if (!SQFS_IS_BLOCK_COMPRESSED(stored)) {
    *got = n;
    return src.file.read_at(&src.file, at, out, n);
  }
  int err = src.file.read_at(&src.file, at, packed.get(), n);
  if (err) return err;
  sqfs_compressor_t* c = cmp.inner;
  const sqfs_s32 made = c->do_block(c, packed.get(), n, out, super.block_size);
  if (made <= 0) return made < 0 ? made : SQFS_ERROR_CORRUPTED;
  *got = static_cast<size_t>(made);
  return 0;
}

SquashfsImage::SquashfsImage(std::unique_ptr<State> state) : s_(std::move(state)) {
  sqfs_file_t& f = s_->src.file;
  f.base.destroy = Keep;
  f.base.copy = nullptr;
  f.read_at = ReadAt;
  f.write_at = WriteAt;
  f.get_size = GetSize;
  f.truncate = Truncate;
  sqfs_compressor_t& c = s_->cmp.cmp;
  c.base.destroy = Keep;
  c.base.copy = nullptr;
  c.get_configuration = CountedConfiguration;
  c.write_options = CountedWriteOptions;
  c.read_options = CountedReadOptions;
  c.do_block = CountedBlock;
  s_->cmp.count = [state = s_.get()](size_t n) { return state->Count(n); };
}

SquashfsImage::~SquashfsImage() = default;

std::unique_ptr<SquashfsImage> SquashfsImage::OfFile(int fd, int64_t size) {
  auto state = std::make_unique<State>();
  state->src.fd = fd;
  state->src.size = size > 0 ? static_cast<uint64_t>(size) : 0;
  return std::unique_ptr<SquashfsImage>(new SquashfsImage(std::move(state)));
}

std::unique_ptr<SquashfsImage> SquashfsImage::OfBytes(std::string_view bytes) {
  auto state = std::make_unique<State>();
  state->src.bytes = bytes;
  state->src.size = bytes.size();
  return std::unique_ptr<SquashfsImage>(new SquashfsImage(std::move(state)));
}

void SquashfsImage::CountInto(std::function<bool(size_t)> budget) {
  s_->budget = std::move(budget);
}

bool SquashfsImage::Open(std::string* reason) {
  State& s = *s_;
  sqfs_super_t& super = s.super;
  if (s.src.size < sizeof super) {
    *reason = "truncated";
    return false;
  }
  int err = sqfs_super_read(&super, &s.src.file);
  if (err == SFQS_ERROR_SUPER_VERSION) {
    *reason = "a squashfs version other than 4.0, which is not read";
    return false;
  }
  if (err) {
    *reason = s.Failure("super block", err);
    return false;
  }
  const uint64_t bs = super.block_size;
  if (bs < SQFS_MIN_BLOCK_SIZE || bs > SQFS_MAX_BLOCK_SIZE || (bs & (bs - 1)) ||
      super.block_log >= 32 || bs != uint64_t{1} << super.block_log) {
    *reason = "corrupt super block";
    return false;
  }
  if (super.bytes_used > s.src.size) {
    *reason = "truncated";
    return false;
  }
  // The tables in the order the format has them; the fragment and export
  // tables are checked where they are read.
  if (super.inode_table_start >= super.directory_table_start ||
      super.directory_table_start >= super.id_table_start ||
      super.id_table_start >= super.bytes_used) {
    *reason = "corrupt super block";
    return false;
  }

  sqfs_compressor_config_t config;
  const auto id = static_cast<SQFS_COMPRESSOR>(super.compression_id);
  err = sqfs_compressor_config_init(&config, id, bs, SQFS_COMP_FLAG_UNCOMPRESS);
  sqfs_compressor_t* inner = nullptr;
  if (!err) err = sqfs_compressor_create(&config, &inner);
  s.inner.reset(inner);
  s.cmp.inner = inner;
  sqfs_compressor_t* cmp = &s.cmp.cmp;
  if (err) {
    const char* name = sqfs_compressor_name_from_id(id);
    *reason = err == SQFS_ERROR_UNSUPPORTED && name
                  ? "compressed with " + std::string(name) + ", which is not read"
                  : s.Failure("super block", err);
    return false;
  }
  if (super.flags & SQFS_FLAG_COMPRESSOR_OPTIONS) {
    err = cmp->read_options(cmp, &s.src.file);
    if (err) {
      *reason = s.Failure("compressor options", err);
      return false;
    }
  }

  s.inodes.reset(sqfs_meta_reader_create(&s.src.file, cmp, super.inode_table_start,
                                         super.directory_table_start));
  const uint64_t dirs_end =
      std::min({super.id_table_start, super.fragment_table_start, super.export_table_start});
  s.dirs.reset(sqfs_meta_reader_create(&s.src.file, cmp, super.directory_table_start, dirs_end));
  s.fragments.reset(sqfs_frag_table_create(0));
  if (!s.inodes || !s.dirs || !s.fragments) {
    *reason = "out of memory";
    return false;
  }
  const uint64_t frags = super.fragment_entry_count;
  if (!(super.flags & SQFS_FLAG_NO_FRAGMENTS) && frags > 0 &&
      super.fragment_table_start != ~uint64_t{0}) {
    if (frags > kSquashfsMaxFragments) {
      *reason = "more than " + std::to_string(kSquashfsMaxFragments) + " fragment blocks";
      return false;
    }
    // The table is read whole, after the list of where its metadata
    // blocks are, which must be in the image.
    const uint64_t list = (frags * sizeof(sqfs_fragment_t) + SQFS_META_BLOCK_SIZE - 1) /
                          SQFS_META_BLOCK_SIZE * sizeof(uint64_t);
    if (super.fragment_table_start >= super.bytes_used ||
        list > super.bytes_used - super.fragment_table_start) {
      *reason = "corrupt fragment table";
      return false;
    }
    err = sqfs_frag_table_read(s.fragments.get(), &s.src.file, &super, cmp);
    if (err) {
      *reason = s.Failure("fragment table", err);
      return false;
    }
  }
  s.packed.reset(new sqfs_u8[bs]);
  s.block.reset(new sqfs_u8[bs]);
  s.frag.reset(new sqfs_u8[bs]);
  s.open = true;
  return true;
}

SquashfsImage::WalkEnd SquashfsImage::Walk(const std::function<bool(const File&)>& visit,
                                           std::string* reason) {
  State& s = *s_;
  if (!s.open) {
    *reason = "not open";
    return WalkEnd::kFailed;
  }
  struct Level {
    sqfs_readdir_state_t entries;
    State::Listing listing;
    size_t path_size;  // of the path of its parent's entries
  };
  std::vector<Level> levels;
  std::string path;  // of the directory's entries: "a/b/"
  const auto failed = [&s] { return s.stopped ? WalkEnd::kStopped : WalkEnd::kFailed; };

  // Enters the directory whose entries `listing` locates.
  auto enter = [&](const State::Listing& listing, size_t path_size) -> int {
    sqfs_inode_generic_t dir{};
    dir.base.type = SQFS_INODE_EXT_DIR;
    dir.data.dir_ext.start_block = listing.block;
    dir.data.dir_ext.offset = listing.offset;
    dir.data.dir_ext.size = listing.size;
    Level level{};
    level.listing = listing;
    level.path_size = path_size;
    const int err = sqfs_readdir_state_init(&level.entries, &s.super, &dir);
    if (!err) levels.push_back(level);
    return err;
  };

  uint16_t type = 0;
  uint32_t mtime = 0;
  State::Listing listing;
  int err = s.ReadInode(s.super.root_inode_ref, &type, &mtime, &listing);
  if (!err && type != SQFS_INODE_DIR) err = SQFS_ERROR_CORRUPTED;
  if (!err) err = enter(listing, 0);
  if (err) {
    *reason = s.Failure("inode table", err);
    return failed();
  }
  uint64_t entries = 0;
  while (!levels.empty()) {
    sqfs_dir_entry_t* raw = nullptr;
    sqfs_u32 number = 0;
    sqfs_u64 ref = 0;
    err = sqfs_meta_reader_readdir(s.dirs.get(), &levels.back().entries, &raw, &number, &ref);
    std::unique_ptr<sqfs_dir_entry_t, Free> entry(raw);
    if (err > 0) {
      path.resize(levels.back().path_size);
      levels.pop_back();
      continue;
    }
    if (err < 0) {
      *reason = s.Failure("directory table", err);
      return failed();
    }
    if (++entries > kSquashfsMaxEntries) {
      *reason = "more than " + std::to_string(kSquashfsMaxEntries) + " directory entries";
      return failed();
    }
    const std::string_view name(reinterpret_cast<const char*>(entry->name),
                                size_t{entry->size} + 1);
    if (!NameOk(name) || number == 0 || number > s.super.inode_count) {
      *reason = "corrupt directory table";
      return failed();
    }
    const uint16_t listed = entry->type;
    if (listed != SQFS_INODE_DIR && listed != SQFS_INODE_FILE) {
      if (listed < SQFS_INODE_SLINK || listed > SQFS_INODE_SOCKET) {
        *reason = "corrupt directory table";
        return failed();
      }
      continue;
    }
    err = s.ReadInode(ref, &type, &mtime, &listing);
    if (!err && type != listed) err = SQFS_ERROR_CORRUPTED;
    if (err) {
      *reason = s.Failure("inode table", err);
      return failed();
    }
    if (type == SQFS_INODE_DIR) {
      if (levels.size() > kSquashfsMaxDepth) {
        *reason = "directories more than " + std::to_string(kSquashfsMaxDepth) + " deep";
        return failed();
      }
      for (const Level& level : levels) {
        if (level.listing == listing) {
          *reason = "corrupt directory table: a directory inside itself";
          return failed();
        }
      }
      const size_t path_size = path.size();
      path.append(name).push_back('/');
      err = enter(listing, path_size);
      if (err) {
        *reason = s.Failure("inode table", err);
        return failed();
      }
      continue;
    }
    const size_t dir_size = path.size();
    path.append(name);
    File f;
    f.path = path;
    f.mtime = static_cast<time_t>(mtime);
    f.size = s.file.left;
    const bool go_on = visit(f);
    s.file = Content();
    path.resize(dir_size);
    if (!go_on) return WalkEnd::kStopped;
  }
  return WalkEnd::kDone;
}

bool SquashfsImage::Read(std::string_view* piece, std::string* reason) {
  State& s = *s_;
  Content& f = s.file;
  *piece = {};
  if (!f.readable || f.left == 0) return true;
  const uint64_t bs = s.super.block_size;
  int err = 0;
  size_t got = 0;
  if (f.next < f.blocks) {
    const size_t want = static_cast<size_t>(std::min(bs, f.left));
    uint32_t stored = 0;
    if (s.NextSize(&stored, &err)) {
      if (SQFS_IS_SPARSE_BLOCK(stored)) {
        std::memset(s.block.get(), 0, want);
        got = want;
      } else {
        err = s.ReadBlock(f.at, stored, s.block.get(), &got);
        f.at += SQFS_ON_DISK_BLOCK_SIZE(stored);
      }
    }
    if (!err && got != want) err = SQFS_ERROR_CORRUPTED;
    if (err) {
      f.readable = false;
      *reason = s.Failure("data block", err);
      return false;
    }
    ++f.next;
    f.left -= want;
    *piece = {reinterpret_cast<const char*>(s.block.get()), want};
    return s.Count(want) || Stopped(reason);
  }
  // The tail, in a fragment block.
  if (f.fragment != s.frag_index) {
    sqfs_fragment_t where;
    s.frag_index = kNoFragment;
    err = sqfs_frag_table_lookup(s.fragments.get(), f.fragment, &where);
    if (!err && SQFS_IS_SPARSE_BLOCK(where.size)) err = SQFS_ERROR_CORRUPTED;
    if (!err) err = s.ReadBlock(where.start_offset, where.size, s.frag.get(), &s.frag_size);
    if (!err) s.frag_index = f.fragment;
  }
  if (!err && (f.fragment_offset > s.frag_size || f.left > s.frag_size - f.fragment_offset)) {
    err = SQFS_ERROR_CORRUPTED;
  }
  if (err) {
    f.readable = false;
    *reason = s.Failure("fragment block", err);
    return false;
  }
  *piece = {reinterpret_cast<const char*>(s.frag.get()) + f.fragment_offset,
            static_cast<size_t>(f.left)};
  f.left = 0;
  return s.Count(piece->size()) || Stopped(reason);
}

bool SquashfsImage::Stopped(std::string* reason) {
  s_->file.readable = false;
  reason->clear();
  return false;
}

}  // namespace tessary::business_cus
