#include "business_cus/cache_format.h"

#include <array>
#include <cstring>

namespace tessary::business_cus {
namespace {

template <size_t N>
std::string_view AsBytes(const std::array<unsigned char, N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

// Reads N bytes into `*out`.
template <size_t N>
bool ReadBytes(base::ByteReader* get, std::array<unsigned char, N>* out) {
  std::string_view bytes;
  if (!get->Raw(N, &bytes)) return false;
  std::memcpy(out->data(), bytes.data(), N);
  return true;
}

}  // namespace

void AppendRecord(std::string* out, const CacheRecord& r) {
  base::ByteWriter put(out);
  const CachedStatus& s = r.status;
  put.Bytes(r.name);
  const bool digests = r.selected && r.has_digests;
  put.U8(static_cast<uint8_t>((r.selected ? kRecordSelected : 0) | (digests ? kRecordDigests : 0)));
  put.Varint(s.dev);
  put.Varint(s.ino);
  put.Varint(static_cast<uint64_t>(s.size));
  put.SignedVarint(s.mtime_sec);
  put.Varint(s.mtime_nsec);
  // In the arithmetic of unsigned numbers, which cannot overflow.
  put.SignedVarint(static_cast<int64_t>(static_cast<uint64_t>(s.ctime_sec) -
                                        static_cast<uint64_t>(s.mtime_sec)));
  put.Varint(s.ctime_nsec);
  if (r.selected) put.Raw(AsBytes(r.id));
  if (digests) {
    put.Raw(AsBytes(r.digests.gitoid_sha256));
    put.Raw(AsBytes(r.digests.sha256));
    put.Raw(AsBytes(r.digests.sha1));
    put.Raw(AsBytes(r.digests.md5));
  }
}

bool ReadRecord(std::string_view* in, CacheRecord* r) {
  base::ByteReader get(*in);
  uint8_t flags;
  uint64_t dev, ino, size, mtime_nsec, ctime_nsec;
  int64_t mtime, ctime_diff;
  if (!get.Bytes(&r->name) || r->name.empty() || !get.U8(&flags) ||
      (flags & ~(kRecordSelected | kRecordDigests)) != 0 ||
      flags == kRecordDigests) {
    return false;
  }
  if (!get.Varint(&dev) || !get.Varint(&ino) || !get.Varint(&size) || !get.SignedVarint(&mtime) ||
      !get.Varint(&mtime_nsec) || !get.SignedVarint(&ctime_diff) || !get.Varint(&ctime_nsec)) {
    return false;
  }
  if (mtime_nsec >= 1000000000 || ctime_nsec >= 1000000000 || size > INT64_MAX) return false;
  r->selected = flags & kRecordSelected;
  CachedStatus& s = r->status;
  s.dev = dev;
  s.ino = ino;
  s.size = static_cast<int64_t>(size);
  s.mtime_sec = mtime;
  s.mtime_nsec = static_cast<uint32_t>(mtime_nsec);
  s.ctime_sec =
      static_cast<int64_t>(static_cast<uint64_t>(mtime) + static_cast<uint64_t>(ctime_diff));
  s.ctime_nsec = static_cast<uint32_t>(ctime_nsec);
  if (r->selected && !ReadBytes(&get, &r->id)) return false;
  r->has_digests = flags & kRecordDigests;
  if (r->has_digests) {
    FileDigests& d = r->digests;
    if (!ReadBytes(&get, &d.gitoid_sha256) || !ReadBytes(&get, &d.sha256) ||
        !ReadBytes(&get, &d.sha1) || !ReadBytes(&get, &d.md5)) {
      return false;
    }
    d.size = s.size;
  }
  *in = get.rest();
  return true;
}

void AppendEntryRecord(std::string* out, std::string_view dir, std::string_view record) {
  base::ByteWriter put(out);
  put.Bytes(dir);
  put.Raw(record);
}

void AppendEntryRecord(std::string* out, std::string_view dir, const CacheRecord& r) {
  base::ByteWriter(out).Bytes(dir);
  AppendRecord(out, r);
}

bool SplitEntryRecord(std::string_view entry, std::string_view* dir, std::string_view* record) {
  base::ByteReader get(entry);
  if (!get.Bytes(dir)) return false;
  *record = get.rest();
  return true;
}

void AppendHeader(std::string* out, const CacheHeader& h) {
  base::ByteWriter put(out);
  put.Raw({kCacheMagic, sizeof kCacheMagic});
  put.U32(h.format);
  put.Bytes(h.program);
  put.Bytes(h.rules);
  put.Bytes(h.scan_path);
  put.Bytes(h.clean_path);
}

bool ReadHeader(base::ByteReader* in, CacheHeader* h) {
  std::string_view magic;
  if (!in->Raw(sizeof kCacheMagic, &magic) ||
      magic != std::string_view(kCacheMagic, sizeof kCacheMagic) || !in->U32(&h->format)) {
    return false;
  }
  if (h->format != kCacheFormat) return true;
  return in->Bytes(&h->program) && in->Bytes(&h->rules) && in->Bytes(&h->scan_path) &&
         in->Bytes(&h->clean_path);
}

void AppendSegmentStart(std::string* out, std::string_view dir) {
  base::ByteWriter(out).Bytes(dir);
}

bool SplitSegment(std::string_view segment, std::string_view* dir, std::string_view* records) {
  // A segment begins as an EntryRecord does.
  return SplitEntryRecord(segment, dir, records);
}

void AppendIndexEntry(std::string* out, const CacheIndexEntry& e) {
  base::ByteWriter put(out);
  put.U64(e.hash);
  put.U64(e.offset);
  put.U64(e.length);
}

bool ReadIndexEntry(base::ByteReader* in, CacheIndexEntry* e) {
  return in->U64(&e->hash) && in->U64(&e->offset) && in->U64(&e->length);
}

void AppendFooter(std::string* out, const CacheFooter& f) {
  base::ByteWriter put(out);
  put.U64(f.records);
  put.U64(f.index_at);
  put.U64(f.segments);
  put.Raw({kCacheEndMagic, sizeof kCacheEndMagic});
}

bool ReadFooter(std::string_view in, CacheFooter* f) {
  base::ByteReader get(in);
  std::string_view end;
  return in.size() == kCacheFooterSize && get.U64(&f->records) && get.U64(&f->index_at) &&
         get.U64(&f->segments) && get.Raw(sizeof kCacheEndMagic, &end) &&
         end == std::string_view(kCacheEndMagic, sizeof kCacheEndMagic);
}

uint64_t DirPathHash(std::string_view dir) {
  uint64_t h = 0xcbf29ce484222325u;
  for (const char c : dir) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3u;
  }
  return h;
}

}  // namespace tessary::business_cus
