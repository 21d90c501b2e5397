#include "business_cus/reorder_window.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <utility>

#include "base/byte_codec.h"
#include "base/fd_write.h"
#include "base/os_error.h"
#include "base/path.h"

namespace tessary::business_cus {
namespace {

constexpr size_t kRunChunk = 64 << 10;   // what a run reads back at a time
constexpr size_t kWritePiece = 1 << 20;  // what a spill writes at a time

// A spilled entry, in the integers of base/byte_codec.h:
//
//   key_size     u32
//   text_size    u32
//   record_size  u32
//   kind         1 byte   EntryChunk::Kind
//   id           20 bytes
//   key          key_size bytes
//   text         text_size bytes
//   record       record_size bytes, an EntryRecord (cache_format.h) or none
struct SpilledSizes {
  uint32_t key, text, record;
};
constexpr size_t kSpilledHead = 4 + 4 + 4 + 1 + sizeof(base::BlobId);

bool Below(std::string_view key, const Complete& c) { return c.all || key < c.below; }

void AppendSpilled(std::string* out, const EntryChunk& c, size_t i) {
  const std::string_view key = c.key(i), text = c.text(i), record = c.record(i);
  const base::BlobId& id = c.id(i);
  base::ByteWriter put(out);
  put.U32(static_cast<uint32_t>(key.size()));
  put.U32(static_cast<uint32_t>(text.size()));
  put.U32(static_cast<uint32_t>(record.size()));
  put.U8(static_cast<uint8_t>(c.kind(i)));
  put.Raw({reinterpret_cast<const char*>(id.data()), id.size()});
  put.Raw(key);
  put.Raw(text);
  put.Raw(record);
}

// The sizes that the spilled entry at the start of `in` gives; false when
// `in` is shorter than kSpilledHead.
bool ReadSpilledSizes(std::string_view in, SpilledSizes* n) {
  base::ByteReader get(in);
  return in.size() >= kSpilledHead && get.U32(&n->key) && get.U32(&n->text) &&
         get.U32(&n->record);
}

// Adds the spilled entry at the start of `in` to `c`; false when `in` does
// not hold it whole.
bool AddSpilled(std::string_view in, EntryChunk* c) {
  base::ByteReader get(in);
  SpilledSizes n;
  uint8_t kind = 0;
  std::string_view id_bytes, key, text, record;
  if (!get.U32(&n.key) || !get.U32(&n.text) || !get.U32(&n.record) || !get.U8(&kind) ||
      !get.Raw(sizeof(base::BlobId), &id_bytes) || !get.Raw(n.key, &key) ||
      !get.Raw(n.text, &text) || !get.Raw(n.record, &record)) {
    return false;
  }
  base::BlobId id;
  std::memcpy(id.data(), id_bytes.data(), id.size());
  c->Add(key, static_cast<EntryChunk::Kind>(kind), id, text, record);
  return true;
}

// A file for the spilled entries with no name, so that nothing is left
// behind however the process ends: made with O_TMPFILE, or where the file
// system cannot, made under a random name and unlinked at once.
int OpenSpillFile(const std::string& where) {
  int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".tessary-%08x%08x.tmp", rd(), rd());
    const std::string path = base::Join(where, name);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::unlink(path.c_str());
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

struct ReorderWindow::Later {
  bool operator()(const Source& a, const Source& b) const {
    return a.chunk.key(a.pos) > b.chunk.key(b.pos);
  }
};

ReorderWindow::ReorderWindow(size_t budget, std::string spill_dir)
    : budget_(budget), spill_dir_(spill_dir.empty() ? "." : std::move(spill_dir)) {}

void ReorderWindow::Add(EntryChunk chunk) {
  if (chunk.empty()) return;
  held_ += chunk.bytes();
  heap_.push_back({std::move(chunk), 0, -1});
  std::push_heap(heap_.begin(), heap_.end(), Later());
}

bool ReorderWindow::Release(const Complete& complete, const Emit& emit, std::string* err) {
  if (!Drain(&heap_, complete, emit, err)) return false;
  return held_ <= budget_ || Spill(err);
}

// Hands on, in key order, the entries of the sources in `heap` whose keys
// are below `bound`; a source ends when its entries do, a run's when the
// run does.
bool ReorderWindow::Drain(std::vector<Source>* heap, const Complete& bound, const Emit& emit,
                          std::string* err) {
  while (!heap->empty() && Below(heap->front().chunk.key(heap->front().pos), bound)) {
    std::pop_heap(heap->begin(), heap->end(), Later());
    Source& s = heap->back();
    // Up to the bound, or to where the next source's entries come first:
    // the sources rarely interleave, so most go on in one piece.
    const Source* next = heap->size() > 1 ? &heap->front() : nullptr;
    const std::string_view next_key = next ? next->chunk.key(next->pos) : std::string_view();
    size_t lo = s.pos + 1, hi = s.chunk.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const std::string_view k = s.chunk.key(mid);
      if (Below(k, bound) && (next == nullptr || k < next_key)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    emit(s.chunk, s.pos, lo);
    s.pos = lo;
    if (s.pos == s.chunk.size()) {
      if (s.run < 0) {
        held_ -= s.chunk.bytes();
        heap->pop_back();
        continue;
      }
      if (!Refill(&s, err)) return false;
      if (s.chunk.empty()) {
        heap->pop_back();
        continue;
      }
    }
    std::push_heap(heap->begin(), heap->end(), Later());
  }
  return true;
}

// Writes the entries held in memory to the file as one run, in key order,
// to be read back a little at a time.
bool ReorderWindow::Spill(std::string* err) {
  if (!file_.valid()) {
    file_ = base::File(OpenSpillFile(spill_dir_));
    if (!file_.valid()) return Fail("write", errno, err);
  }
  std::vector<Source> memory, rest;
  for (Source& s : heap_) (s.run < 0 ? memory : rest).push_back(std::move(s));
  heap_.clear();
  std::make_heap(memory.begin(), memory.end(), Later());
  const uint64_t start = file_size_;
  std::string out;
  int write_error = 0;
  const auto flush = [&] {
    if (write_error == 0) write_error = base::WriteAll(file_.fd(), out);
    file_size_ += out.size();
    out.clear();
  };
  const Emit put = [&](const EntryChunk& c, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      AppendSpilled(&out, c, i);
      if (out.size() >= kWritePiece) flush();
    }
  };
  if (!Drain(&memory, {true, {}}, put, err)) return false;
  flush();
  if (write_error != 0) return Fail("write", write_error, err);
  runs_.push_back({start, file_size_, {}, 0});
  Source s;
  s.run = static_cast<int>(runs_.size() - 1);
  if (!Refill(&s, err)) return false;
  heap_ = std::move(rest);
  heap_.push_back(std::move(s));
  std::make_heap(heap_.begin(), heap_.end(), Later());
  return true;
}

// Reads the next entries of the run of `s` into its chunk; an empty chunk
// when the run is over.
bool ReorderWindow::Refill(Source* s, std::string* err) {
  Run& r = runs_[static_cast<size_t>(s->run)];
  EntryChunk c;
  // Makes sure `n` bytes past `r.at` are read, unless the run ends first.
  const auto need = [&](size_t n) {
    while (r.buf.size() - r.at < n && r.next < r.end) {
      r.buf.erase(0, r.at);
      r.at = 0;
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(std::max(kRunChunk, n), r.end - r.next));
      const size_t had = r.buf.size();
      r.buf.resize(had + want);
      const ssize_t got = ::pread(file_.fd(), r.buf.data() + had, want, static_cast<off_t>(r.next));
      if (got <= 0) {
        r.buf.resize(had);
        errno = got < 0 ? errno : EIO;
        return false;
      }
      r.buf.resize(had + static_cast<size_t>(got));
      r.next += static_cast<uint64_t>(got);
    }
    return r.buf.size() - r.at >= n;
  };
  while (c.bytes() < kRunChunk && (r.at < r.buf.size() || r.next < r.end)) {
    if (!need(kSpilledHead)) return Fail("read", errno, err);
    SpilledSizes n;
    if (!ReadSpilledSizes(std::string_view(r.buf).substr(r.at), &n)) return Fail("read", EIO, err);
    const size_t total = kSpilledHead + size_t{n.key} + n.text + n.record;
    if (!need(total)) return Fail("read", errno, err);
    if (!AddSpilled(std::string_view(r.buf).substr(r.at, total), &c)) {
      return Fail("read", EIO, err);
    }
    r.at += total;
  }
  if (r.at == r.buf.size() && r.next == r.end) r.buf = {};
  s->chunk = std::move(c);
  s->pos = 0;
  return true;
}

bool ReorderWindow::Fail(const char* op, int e, std::string* err) {
  *err = base::OsError(op, spill_dir_, e);
  return false;
}

}  // namespace tessary::business_cus
