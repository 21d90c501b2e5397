// Fuzzes the scan cache's reader, which reads a file that may have been
// damaged, cut short or put there by someone else.
//
// The first byte of the input picks what the rest is:
//   0  the whole cache file, as it is;
//   1  what follows a header of the binding below, with the checksum that
//      makes it pass appended, so that the footer, the index and the
//      segments behind them are what is fuzzed;
//   2  the same, with the header too given by the input;
//   3  records for a cache that CacheWriter writes and ScanCache reads back.
//
// For 0 to 2, Open decides (usable, ignored or missing) and never crashes;
// a cache it takes is asked for the records of the directories its segments
// and the input name, and whatever those hold is read record by record,
// matched by name as the walk does, and each record that reads back encodes
// to bytes that read back to the same record. For 3, every directory's
// records come back from the written file, in order and unchanged, and each
// is found by its name in the directory's sorted names.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include "business_cus/cache_writer.h"
#include "business_cus/scan_cache.h"
#include "check.h"

namespace {

using tessary::business_cus::AppendEntryRecord;
using tessary::business_cus::AppendRecord;
using tessary::business_cus::CacheBinding;
using tessary::business_cus::CacheRecord;
using tessary::business_cus::CacheWriter;
using tessary::business_cus::DirRecords;
using tessary::business_cus::ReadRecord;
using tessary::business_cus::ScanCache;

using fuzz::Check;

// A directory of this process's own, on tmpfs where there is one, so that
// the writer's fdatasync costs nothing; mode 0700, as a cache's should be.
const std::string& Dir() {
  static const std::string dir = [] {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/scan_cache_fuzz.XXXXXX";
    Check(::mkdtemp(templ.data()) != nullptr, "mkdtemp");
    return templ;
  }();
  return dir;
}

CacheBinding Binding() {
  CacheBinding b;
  b.program = "tessary fuzz";
  for (size_t i = 0; i < b.rules.size(); ++i) b.rules[i] = static_cast<unsigned char>(i * 7);
  b.scan_path = "./root/";
  b.clean_path = "root";
  return b;
}

// The header the writer puts first, for the binding of Binding(): what an
// empty cache holds before its footer (four 8-byte fields) and checksum.
const std::string& Header() {
  static const std::string header = [] {
    const std::string path = Dir() + "/empty";
    CacheWriter writer;
    std::string err;
    Check(writer.Create(path, Binding(), &err) && writer.Commit(&err), "write an empty cache");
    std::string bytes(1 << 16, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Check(fd >= 0, "open the empty cache");
    const ssize_t n = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    Check(n > 32 + 20, "an empty cache has a header");
    bytes.resize(static_cast<size_t>(n) - 32 - 20);
    return bytes;
  }();
  return header;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  Check(fd >= 0, "create the cache file");
  Check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
  ::close(fd);
}

bool SameRecord(const CacheRecord& a, const CacheRecord& b) {
  return a.name == b.name && a.status == b.status && a.selected == b.selected &&
         (!a.selected || a.id == b.id) && a.has_digests == b.has_digests &&
         (!a.has_digests || a.digests == b.digests);
}

// The records of `bytes`, as many as read whole.
std::vector<CacheRecord> ReadAll(std::string_view bytes) {
  std::vector<CacheRecord> out;
  CacheRecord r;
  while (!bytes.empty() && ReadRecord(&bytes, &r)) out.push_back(r);
  return out;
}

struct Names {
  const std::vector<std::string>* v;
  std::string_view name(size_t i) const { return (*v)[i]; }
};

// Everything the walk does with a directory's records.
void Exercise(const ScanCache& cache, std::string_view dir) {
  DirRecords dr;
  if (!cache.Records(dir, &dr.bytes)) {
    Check(dr.bytes.empty(), "no records leaves the bytes alone");
    return;
  }
  std::vector<std::string> names;
  for (const CacheRecord& r : ReadAll(dr.bytes)) {
    // A record read back encodes to one that reads back the same.
    std::string again;
    AppendRecord(&again, r);
    std::string_view in = again;
    CacheRecord back;
    Check(ReadRecord(&in, &back) && in.empty() && SameRecord(r, back), "a record encodes again");
    names.emplace_back(r.name);
  }
  std::sort(names.begin(), names.end());
  names.push_back("~not there");
  dr.Match(Names{&names}, names.size());
  Check(dr.at.size() == names.size() && dr.trusted.size() == names.size(), "one slot per name");
  for (size_t i = 0; i < names.size(); ++i) {
    CacheRecord r;
    std::string_view bytes;
    if (dr.Record(i, &r, &bytes)) {
      Check(r.name == names[i], "a matched record has the entry's name");
      Check(bytes.data() >= dr.bytes.data() &&
                bytes.data() + bytes.size() <= dr.bytes.data() + dr.bytes.size(),
            "a record lies within the directory's bytes");
    }
    struct stat st {};
    st.st_mode = S_IFREG;
    (void)dr.Matches(i, st);
  }
}

void FuzzReader(uint8_t mode, std::string_view rest) {
  const CacheBinding want = Binding();
  std::string file;
  if (mode == 0) {
    file.assign(rest);
  } else {
    if (mode == 1) file = Header();
    file.append(rest);
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    Check(EVP_Digest(file.data(), file.size(), sum, &len, EVP_sha1(), nullptr) == 1, "sha1");
    file.append(reinterpret_cast<const char*>(sum), len);
  }
  const std::string path = Dir() + "/cache";
  WriteFile(path, file);
  ScanCache cache;
  std::string why;
  const ScanCache::State state = cache.Open(path, want, &why);
  // A file that does not begin as a cache does is foreign: never replaced.
  Check(state == ScanCache::State::kUsable || state == ScanCache::State::kIgnored ||
            state == ScanCache::State::kForeign,
        "a file of one's own is used, ignored or foreign");
  Check((state == ScanCache::State::kUsable) == why.empty(), "a file not used says why");
  Check((state == ScanCache::State::kForeign) == (why == "not a tessary cache"),
        "only a foreign file is not a tessary cache");
  if (state != ScanCache::State::kUsable) return;
  // The directories that segments name, wherever they are in the input,
  // and a few that none may.
  Exercise(cache, "");
  Exercise(cache, "a");
  for (size_t at = 0; at + 1 < rest.size(); ++at) {
    const auto n = static_cast<unsigned char>(rest[at]);
    if (n < 0x80 && at + 1 + n <= rest.size()) Exercise(cache, rest.substr(at + 1, n));
  }
}

// Records made from the input, written and read back.
void FuzzRoundTrip(std::string_view rest) {
  FuzzedDataProvider in(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  static const char* const kDirs[] = {"", "a", "a/b", "a/b/c", "z\n\xff"};
  struct Given {
    std::string dir;
    std::string name;
    CacheRecord r;
  };
  std::vector<Given> given;
  std::map<std::string, std::string> last_name;
  while (in.remaining_bytes() > 0 && given.size() < 2000) {
    Given g;
    g.dir = kDirs[in.ConsumeIntegralInRange<size_t>(0, std::size(kDirs) - 1)];
    g.name = in.ConsumeRandomLengthString(64);
    // A directory's names come in order, once each, and none is empty,
    // as the walk lists them.
    auto it = last_name.find(g.dir);
    if (g.name.empty() || (it != last_name.end() && g.name <= it->second)) continue;
    last_name[g.dir] = g.name;
    CacheRecord& r = g.r;
    r.selected = in.ConsumeBool();
    r.status.dev = in.ConsumeIntegral<uint64_t>();
    r.status.ino = in.ConsumeIntegral<uint64_t>();
    r.status.size = in.ConsumeIntegralInRange<int64_t>(0, INT64_MAX);
    r.status.mtime_sec = in.ConsumeIntegral<int64_t>();
    r.status.ctime_sec = in.ConsumeIntegral<int64_t>();
    r.status.mtime_nsec = in.ConsumeIntegralInRange<uint32_t>(0, 999999999);
    r.status.ctime_nsec = in.ConsumeIntegralInRange<uint32_t>(0, 999999999);
    if (r.selected) {
      for (unsigned char& b : r.id) b = in.ConsumeIntegral<unsigned char>();
      r.has_digests = in.ConsumeBool();
    }
    if (r.has_digests) {
      // Their size is the status's.
      tessary::business_cus::FileDigests& d = r.digests;
      for (unsigned char& b : d.gitoid_sha256) b = in.ConsumeIntegral<unsigned char>();
      for (unsigned char& b : d.sha256) b = in.ConsumeIntegral<unsigned char>();
      for (unsigned char& b : d.sha1) b = in.ConsumeIntegral<unsigned char>();
      for (unsigned char& b : d.md5) b = in.ConsumeIntegral<unsigned char>();
      d.size = r.status.size;
    }
    given.push_back(std::move(g));
  }
  const CacheBinding want = Binding();
  const std::string path = Dir() + "/round-trip";
  CacheWriter writer;
  std::string err;
  Check(writer.Create(path, want, &err), "create the cache");
  std::string entry;
  for (Given& g : given) {
    g.r.name = g.name;
    entry.clear();
    AppendEntryRecord(&entry, g.dir, g.r);
    writer.Add(entry);
  }
  Check(writer.records() == given.size(), "every record taken");
  Check(writer.Commit(&err), "commit the cache");

  ScanCache cache;
  std::string why;
  Check(cache.Open(path, want, &why) == ScanCache::State::kUsable, "the written cache is usable");
  for (const char* dir : kDirs) {
    std::vector<const Given*> want_records;
    std::vector<std::string> names;
    for (const Given& g : given) {
      if (g.dir == dir) {
        want_records.push_back(&g);
        names.push_back(g.name);
      }
    }
    DirRecords dr;
    Check(cache.Records(dir, &dr.bytes) == !want_records.empty(), "records found where written");
    const std::vector<CacheRecord> got = ReadAll(dr.bytes);
    Check(got.size() == want_records.size(), "as many records as written");
    for (size_t i = 0; i < got.size(); ++i) {
      Check(SameRecord(got[i], want_records[i]->r), "the records written, in order");
    }
    dr.Match(Names{&names}, names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      CacheRecord r;
      std::string_view bytes;
      Check(dr.Record(i, &r, &bytes) && SameRecord(r, want_records[i]->r),
            "each name finds its record");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const uint8_t mode = data[0] % 4;
  if (mode == 3) {
    FuzzRoundTrip(rest);
  } else {
    FuzzReader(mode, rest);
  }
  return 0;
}
