#include "business_cus/scan_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <limits>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "business_cus/cache_writer.h"
#include "base/path.h"
#include "business_cus/dir_entries.h"
#include "business_cus/record_policy.h"
#include "business_cus/walk.h"
#include "business_cus/worker_pool.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::ReadFile;
using tessary::testing::TempDir;
using tessary::testing::WriteFile;

base::BlobId Id(unsigned char fill) {
  base::BlobId id;
  id.fill(fill);
  return id;
}

// The size follows from the inode, and the device and nanoseconds are fixed.
// MatchesRecordsWithEntriesByName writes the same values into a struct stat by hand, so the two
// must be changed together.
CachedStatus Status(uint64_t ino, int64_t mtime, int64_t ctime) {
  CachedStatus s;
  s.dev = 2049;
  s.ino = ino;
  s.size = static_cast<int64_t>(ino * 10);
  s.mtime_sec = mtime;
  s.mtime_nsec = 123456789;
  s.ctime_sec = ctime;
  s.ctime_nsec = 999999999;
  return s;
}

bool SameRecord(const CacheRecord& a, const CacheRecord& b) {
  return a.name == b.name && a.status == b.status && a.selected == b.selected &&
         (!a.selected || a.id == b.id) && a.has_digests == b.has_digests &&
         (!a.has_digests || a.digests == b.digests);
}

// Digests of distinct bytes, of the size of `s`.
FileDigests Digests(const CachedStatus& s) {
  FileDigests d;
  d.gitoid_sha256.fill(0x25);
  d.sha256.fill(0x26);
  d.sha1.fill(0x01);
  d.md5.fill(0x05);
  d.size = s.size;
  return d;
}

TEST(CacheRecordTest, RoundTripsAndRefusesWhatIsCut) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  CachedStatus extreme;
  extreme.dev = std::numeric_limits<uint64_t>::max();
  extreme.ino = std::numeric_limits<uint64_t>::max();
  extreme.size = kMax;
  extreme.mtime_sec = kMin;
  extreme.ctime_sec = kMax;  // the largest difference there is
  const std::string long_name(255, 'n');
  const std::vector<CacheRecord> cases = {
      {"a.so", Status(1, 1600000000, 1600000000), true, Id(0xab)},
      {"notes", Status(2, 1600000000, 1700000000), false, {}},
      {"old", Status(3, -86400, -86401), false, {}},
      {long_name, extreme, true, Id(0x01)},
      {"\xff\x01 odd", CachedStatus{}, false, {}},
      {"digests.so", Status(4, 1, 1), true, Id(0x44), true, Digests(Status(4, 1, 1))},
      {"empty.so", CachedStatus{}, true, Id(0x45), true, Digests(CachedStatus{})},
  };
  std::string all;
  for (const CacheRecord& r : cases) {
    SCOPED_TRACE(r.name);
    std::string one;
    AppendRecord(&one, r);
    std::string_view in = one;
    CacheRecord back;
    ASSERT_TRUE(ReadRecord(&in, &back));
    EXPECT_TRUE(SameRecord(back, r));
    EXPECT_TRUE(in.empty());
    // No part of a record reads as a record.
    for (size_t n = 0; n < one.size(); ++n) {
      std::string_view cut = std::string_view(one).substr(0, n);
      EXPECT_FALSE(ReadRecord(&cut, &back)) << "the first " << n << " bytes";
    }
    all += one;
  }
  // Back to back, each is read in turn.
  std::string_view in = all;
  for (const CacheRecord& r : cases) {
    CacheRecord back;
    ASSERT_TRUE(ReadRecord(&in, &back));
    EXPECT_TRUE(SameRecord(back, r)) << r.name;
  }
  EXPECT_TRUE(in.empty());
}

TEST(CacheRecordTest, SettledOnlyWhenBothTimesAreOldEnough) {
  const struct timespec seen = {1700000000, 500000000};
  // The limit is kRacyMargin seconds before `seen`, and the half second of `seen` counts: edge +
  // 0.500000000 is exactly old enough, edge + 0.500000001 is one nanosecond too young.
  const int64_t edge = seen.tv_sec - kRacyMargin;
  struct Case {
    const char* name;
    struct timespec mtime, ctime;
    bool settled;
  };
  // Either time alone can unsettle a file, so the rows vary them separately. The last row holds
  // the largest time_t: adding the margin to the file's time would overflow there, while
  // subtracting it from `seen` does not.
  const std::vector<Case> cases = {
      {"long ago", {1500000000, 0}, {1500000000, 0}, true},
      {"exactly the margin", {edge, 500000000}, {edge, 500000000}, true},
      {"a nanosecond short", {edge, 500000001}, {edge, 0}, false},
      {"change time short", {1500000000, 0}, {edge, 500000001}, false},
      {"in the future", {seen.tv_sec + 100, 0}, {seen.tv_sec + 100, 0}, false},
      {"just now", {seen.tv_sec, 0}, {seen.tv_sec, 0}, false},
      {"before the epoch", {-100, 0}, {-100, 0}, true},
      {"the end of time", {std::numeric_limits<time_t>::max(), 0}, {1500000000, 0}, false},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_mtim = c.mtime;
    st.st_ctim = c.ctime;
    EXPECT_EQ(SettledBefore(st, seen), c.settled) << c.name;
  }
}

TEST(CacheRecordTest, DirectoriesBelowTheRoot) {
  struct Case {
    const char* root;
    const char* dir;
    const char* below;
  };
  // What is cut off depends on the root. "/a/b" loses itself and one slash, so "/a/b/c" gives "c";
  // "/" already ends in its slash, so only that goes; below "." the walk's paths carry no "./", so
  // "a" stays whole.
  const std::vector<Case> cases = {
      {"t", "t", ""},           {"t", "t/a", "a"},     {"t", "t/a/b", "a/b"},
      {".", ".", ""},           {".", "a", "a"},       {"/", "/", ""},
      {"/", "/usr/lib", "usr/lib"}, {"../x", "../x/y", "y"}, {"/a/b", "/a/b/c", "c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BelowRoot(c.root, c.dir), c.below) << c.root << " " << c.dir;
  }
}

// A directory's entries for DirRecords::Match.
struct Names {
  std::vector<std::string> names;
  // The view points into `names`, which must stay unchanged while it is in use.
  std::string_view name(size_t i) const { return names[i]; }
};

TEST(DirRecordsTest, MatchesRecordsWithEntriesByName) {
  DirRecords d;
  for (const char* name : {"a", "c", "d", "f"}) {
    AppendRecord(&d.bytes, {name, Status(name[0], 1, 1), name[0] == 'c', Id(0x11)});
  }
  const Names entries{{"b", "c", "d", "e", "f", "g"}};
  d.Match(entries, entries.names.size());
  CacheRecord r;
  std::string_view bytes;
  std::vector<std::string> matched;
  for (size_t i = 0; i < entries.names.size(); ++i) {
    if (d.Record(i, &r, &bytes)) {
      EXPECT_EQ(r.name, entries.names[i]);
      matched.emplace_back(r.name);
    }
  }
  EXPECT_EQ(matched, (std::vector<std::string>{"c", "d", "f"}));
  // Only the recorded status of a regular file matches.
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_dev = 2049;
  st.st_ino = 'c';
  st.st_size = 'c' * 10;
  st.st_mtim = {1, 123456789};
  st.st_ctim = {1, 999999999};
  EXPECT_TRUE(d.Matches(1, st));
  EXPECT_FALSE(d.Matches(2, st));  // d's inode is another
  EXPECT_FALSE(d.Matches(0, st));  // b has no record
  struct stat other = st;
  for (auto change :
       {+[](struct stat* s) { s->st_mode = S_IFLNK | 0777; }, +[](struct stat* s) { ++s->st_dev; },
        +[](struct stat* s) { ++s->st_ino; }, +[](struct stat* s) { ++s->st_size; },
        +[](struct stat* s) { ++s->st_mtim.tv_sec; }, +[](struct stat* s) { ++s->st_mtim.tv_nsec; },
        +[](struct stat* s) { ++s->st_ctim.tv_sec; },
        +[](struct stat* s) { --s->st_ctim.tv_nsec; }}) {
    other = st;
    change(&other);
    EXPECT_FALSE(d.Matches(1, other));
  }
}

// ---------------------------------------------------------------------------
// The file.

CacheBinding Binding(const std::string& scan_path = "tree/") {
  return CacheBinding::Of(scan_path, tessary::testing::BuiltInRules(), "v0.1");
}

// Writes a cache of `records` (directory, record) at `path`; fails the test
// when that fails.
void WriteCache(const std::string& path, const CacheBinding& binding,
                const std::vector<std::pair<std::string, CacheRecord>>& records) {
  CacheWriter w;
  std::string err;
  // A failed ASSERT returns from this helper only; the calling test runs on.
  ASSERT_TRUE(w.Create(path, binding, &err)) << err;
  for (const auto& [dir, r] : records) {
    std::string entry;
    AppendEntryRecord(&entry, dir, r);
    w.Add(entry);
  }
  ASSERT_TRUE(w.Commit(&err)) << err;
}

// The names of the records of `dir`.
std::vector<std::string> NamesIn(const ScanCache& cache, std::string_view dir) {
  // A directory without records and a cache that was not usable both give an empty list, so
  // callers check the state from Open separately.
  std::string bytes;
  std::vector<std::string> names;
  if (!cache.Records(dir, &bytes)) return names;
  std::string_view in = bytes;
  CacheRecord r;
  while (!in.empty() && ReadRecord(&in, &r)) names.emplace_back(r.name);
  // The loop also stops at a record that cannot be read; the bytes then left over fail the test
  // here.
  EXPECT_TRUE(in.empty());
  return names;
}

// Directories are named relative to the root, which is "" itself. Directory "a" is split as well:
// x, then y of "a/b", then z. Records must therefore gather a directory's records from several
// places and keep their order.
const std::vector<std::pair<std::string, CacheRecord>> kTree = {
    // The root's files, interrupted by those of its directory "a".
    {"", {"1.so", Status(1, 10, 10), true, Id(1)}},
    {"", {"2", Status(2, 10, 10), false, {}}},
    {"a", {"x", Status(3, 10, 10), true, Id(3)}},
    {"a/b", {"y", Status(4, 10, 10), false, {}}},
    {"a", {"z", Status(5, 10, 10), false, {}}},
    {"", {"b.so", Status(6, 10, 10), true, Id(6)}},
};

TEST(ScanCacheTest, ReadsBackEachDirectorysRecords) {
  TempDir tmp;
  const std::string path = tmp.Sub("cache");
  WriteCache(path, Binding(), kTree);
  EXPECT_EQ(tessary::testing::ModeOf(path) & 07777, 0600u);
  ScanCache cache;
  std::string why;
  // The same scan path, written otherwise, is the same scan.
  ASSERT_EQ(cache.Open(path, Binding("./tree"), &why), ScanCache::State::kUsable) << why;
  EXPECT_EQ(NamesIn(cache, ""), (std::vector<std::string>{"1.so", "2", "b.so"}));
  EXPECT_EQ(NamesIn(cache, "a"), (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(NamesIn(cache, "a/b"), (std::vector<std::string>{"y"}));
  // Directories are looked up by their exact name: "b" is merely how the file b.so begins, and
  // "a/" is not taken for "a".
  EXPECT_EQ(NamesIn(cache, "b"), (std::vector<std::string>{}));
  EXPECT_EQ(NamesIn(cache, "a/"), (std::vector<std::string>{}));

  // An empty cache is one too.
  WriteCache(path, Binding(), {});
  // The same object is opened a second time; the three root records of the first file must be gone
  // from it.
  ASSERT_EQ(cache.Open(path, Binding(), &why), ScanCache::State::kUsable) << why;
  EXPECT_EQ(NamesIn(cache, ""), (std::vector<std::string>{}));
}

TEST(ScanCacheTest, AMissingFileIsNoCache) {
  TempDir tmp;
  ScanCache cache;
  std::string why;
  EXPECT_EQ(cache.Open(tmp.Sub("none"), Binding(), &why), ScanCache::State::kMissing);
  // Unlike an ignored or refused file, a missing one gives no reason.
  EXPECT_EQ(why, "");
}

// SHA-1 of `bytes`, as the trailer holds it.
std::string Sha1(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha1(), nullptr), 1);
  return std::string(reinterpret_cast<const char*>(md), n);
}

TEST(ScanCacheTest, WhatIsNotOfThisScanIsIgnoredWithTheReason) {
  TempDir tmp;
  const std::string path = tmp.Sub("cache");
  config::Config other_rules = tessary::testing::BuiltInConfig();
  other_rules.SuffixRights.BlackList.push_back("so");
  CacheBinding other_program = Binding();
  other_program.program = "tessary 0.0.9 (v0.0)";
  struct Case {
    const char* name;
    CacheBinding made;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"program", other_program,
       "made by \"tessary 0.0.9 (v0.0)\", not by \"tessary " TESSARY_VERSION " (v0.1)\""},
      {"rules", CacheBinding::Of("tree/", SelectionRules::Of(other_rules, {}), "v0.1"),
       "made with other selection rules"},
      {"scan path", Binding("elsewhere"), "made for the scan path \"elsewhere\", not \"tree/\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteCache(path, c.made, kTree);
    ScanCache cache;
    std::string why;
    EXPECT_EQ(cache.Open(path, Binding(), &why), ScanCache::State::kIgnored);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(NamesIn(cache, ""), (std::vector<std::string>{}));
  }

  // Another format, its checksum right.
  WriteCache(path, Binding(), kTree);
  std::string bytes = ReadFile(path);
  bytes[8] = 2;
  bytes.replace(bytes.size() - 20, 20, Sha1(std::string_view(bytes).substr(0, bytes.size() - 20)));
  WriteFile(path, bytes);
  ScanCache cache;
  std::string why;
  EXPECT_EQ(cache.Open(path, Binding(), &why), ScanCache::State::kIgnored);
  EXPECT_EQ(why, "written in cache format 2, not 3");
}

// Directories whose paths hash alike share the index's entries of that
// hash: each takes only the segments that name it.
TEST(ScanCacheTest, DirectoriesOfTheSameHashKeepTheirOwnRecords) {
  TempDir tmp;
  const std::string path = tmp.Sub("cache");
  WriteCache(path, Binding(), kTree);
  std::string bytes = ReadFile(path);
  // Every entry of the index is given the hash of the path "a", in the
  // order of their offsets, as if every path hashed alike.
  const size_t footer_at = bytes.size() - kCacheTrailerSize - kCacheFooterSize;
  CacheFooter footer;
  ASSERT_TRUE(ReadFooter(std::string_view(bytes).substr(footer_at, kCacheFooterSize), &footer));
  ASSERT_EQ(footer.segments, 5u);
  const auto index_at = static_cast<size_t>(footer.index_at);
  base::ByteReader in(std::string_view(bytes).substr(index_at, footer_at - index_at));
  std::vector<CacheIndexEntry> index;
  for (CacheIndexEntry e; ReadIndexEntry(&in, &e);) {
    e.hash = DirPathHash("a");
    index.push_back(e);
  }
  std::sort(index.begin(), index.end(), [](const auto& x, const auto& y) {
    return x.offset < y.offset;
  });
  std::string crafted;
  for (const CacheIndexEntry& e : index) AppendIndexEntry(&crafted, e);
  bytes.replace(index_at, crafted.size(), crafted);
  bytes.replace(bytes.size() - 20, 20, Sha1(std::string_view(bytes).substr(0, bytes.size() - 20)));
  WriteFile(path, bytes);
  ScanCache cache;
  std::string why;
  ASSERT_EQ(cache.Open(path, Binding(), &why), ScanCache::State::kUsable) << why;
  EXPECT_EQ(NamesIn(cache, "a"), (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(NamesIn(cache, ""), (std::vector<std::string>{}));
  EXPECT_EQ(NamesIn(cache, "a/b"), (std::vector<std::string>{}));
}

TEST(ScanCacheTest, DamagedOrCutShortCachesAreIgnoredAndForeignFilesKnown) {
  TempDir tmp;
  const std::string path = tmp.Sub("cache");
  WriteCache(path, Binding(), kTree);
  const std::string good = ReadFile(path);
  const std::string kDamaged = "damaged or cut short: its checksum does not match";
  const std::string kForeign = "not a tessary cache";
  // A file that does not begin as a cache does is not one: foreign.
  const auto why_for = [&](const std::string& bytes) {
    WriteFile(path, bytes);
    ScanCache cache;
    std::string why;
    const ScanCache::State state = cache.Open(path, Binding(), &why);
    EXPECT_EQ(state, why == kForeign ? ScanCache::State::kForeign : ScanCache::State::kIgnored);
    return why;
  };
  // Any byte changed, any bit of it.
  for (size_t i = 0; i < good.size(); ++i) {
    for (int bit : {0, 7}) {
      std::string bytes = good;
      bytes[i] = static_cast<char>(bytes[i] ^ (1 << bit));
      ASSERT_EQ(why_for(bytes), i < 8 ? kForeign : kDamaged) << "byte " << i << " bit " << bit;
    }
  }
  // Cut anywhere, or with more after it.
  for (size_t n = 0; n < good.size(); ++n) {
    ASSERT_EQ(why_for(good.substr(0, n)), kDamaged) << "cut to " << n << " bytes";
  }
  EXPECT_EQ(why_for(good + "x"), kDamaged);
  EXPECT_EQ(why_for("{\n  \"build\": null\n}"), kForeign);
  EXPECT_EQ(why_for(std::string(4096, '\0')), kForeign);
}

TEST(ScanCacheTest, OnlyTheUserWhoRunsTheScanMayWriteIt) {
  TempDir tmp;
  const std::string dir = tmp.Sub("d");
  const std::string path = dir + "/cache";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  WriteCache(path, Binding(), kTree);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    mode_t file_mode, dir_mode;
    uid_t file_owner, dir_owner;  // -1: the user who runs the tests
    bool missing;                 // no file yet: the directory alone
    std::string why;
  };
  const uid_t me = static_cast<uid_t>(-1);
  const std::string me_text = std::to_string(::geteuid());
  const std::string other = root ? "65534" : "";
  const std::vector<Case> cases = {
      {"private", 0600, 0755, me, me, false, ""},
      {"readable by all", 0644, 0700, me, me, false, ""},
      {"sticky directory", 0600, 01777, me, me, false, ""},
      {"no file yet", 0600, 0755, me, me, true, ""},
      {"group may write", 0620, 0755, me, me, false,
       "refused: writable by its group or others (mode 0620)"},
      {"others may write", 0606, 0755, me, me, false,
       "refused: writable by its group or others (mode 0606)"},
      {"another's file", 0600, 0755, 65534, me, false,
       "refused: owned by uid 65534, not by uid " + me_text + " that runs the scan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.file_owner != me || c.dir_owner != me) && !root) continue;  // only root gives files away
    WriteCache(path, Binding(), kTree);
    if (c.missing) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
    } else {
      ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
      ASSERT_EQ(::lchown(path.c_str(), c.file_owner, static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
    ASSERT_EQ(::chown(dir.c_str(), c.dir_owner, static_cast<gid_t>(-1)), 0);
    ScanCache cache;
    std::string why;
    const ScanCache::State want = !c.why.empty() ? ScanCache::State::kRefused
                                  : c.missing    ? ScanCache::State::kMissing
                                                 : ScanCache::State::kUsable;
    EXPECT_EQ(cache.Open(path, Binding(), &why), want);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(NamesIn(cache, "").empty(), want != ScanCache::State::kUsable);
    ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    if (!c.missing) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
    }
  }
  // Something else than a file under the name is never read.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ScanCache cache;
  std::string why;
  EXPECT_EQ(cache.Open(path, Binding(), &why), ScanCache::State::kRefused);
  EXPECT_EQ(why, "refused: not a regular file");
}

// ---------------------------------------------------------------------------
// The walk with a cache.

// Reading a directory with records marks the files whose status is the
// recorded one; on slow storage, where each status query waits, the
// directory is listed in small parts so that several workers take them.
TEST(WalkWithCacheTest, MarksUnchangedFilesAndListsInPartsOnSlowStorage) {
  TempDir tmp;
  const std::string root = tmp.Sub("t");
  constexpr int kFiles = 200;
  const auto name = [](int i) {
    char n[16];
    std::snprintf(n, sizeof n, "f%03d", i);
    return std::string(n);
  };
  std::vector<std::pair<std::string, CacheRecord>> records;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) names.push_back(name(i));
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(root + "/" + names[i], "file " + std::to_string(i));
    struct stat st;
    ASSERT_EQ(::stat((root + "/" + names[i]).c_str(), &st), 0);
    CacheRecord r{names[i], CachedStatus::Of(st), i % 2 == 0, Id(static_cast<unsigned char>(i))};
    if (i == 7) ++r.status.size;        // changed since
    if (i == 9) ++r.status.ctime_nsec;  // the same
    if (i != 11) records.emplace_back("", r);  // no record
  }
  const CacheBinding binding = Binding(root);
  WriteCache(tmp.Sub("cache"), binding, records);
  ScanCache cache;
  std::string why;
  ASSERT_EQ(cache.Open(tmp.Sub("cache"), binding, &why), ScanCache::State::kUsable) << why;
  const WalkRules rules{tessary::testing::BuiltInRules(), false, &cache, base::Clean(root), {}};
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow storage" : "fast storage");
    WorkerPool pool(0, 0, [](bool, StallMeter*) {}, [] {});
    StallMeter meter(&pool);
    // Calls that all waited long make the pool's storage slow.
    for (int i = 0; slow && i < 16; ++i)
      meter.Note(StallMeter::Clock::now() - std::chrono::milliseconds(1));
    ASSERT_EQ(meter.Slow(), slow);
    base::File dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    const DirTask task{std::make_shared<const AnchorDir>(std::move(dir)), ".", root,
                       base::Clean(root), ""};
    Listed out;
    ReadDir(task, rules, &meter, &out);
    ASSERT_FALSE(out.failed) << out.error;
    EXPECT_EQ(out.parts.size(), slow ? (kFiles + kSlowDirPart - 1) / kSlowDirPart : 0u);
    for (const DirPart& part : out.parts) ListDirPart(part, rules, &meter, &out);
    ASSERT_FALSE(out.batches.empty());
    const DirNode& node = *out.batches.front().dir;
    ASSERT_TRUE(node.cached);
    std::vector<std::string> trusted;
    for (uint32_t i = 0; i < node.entries.size(); ++i) {
      if (node.cached->trusted[i]) trusted.emplace_back(node.entries.name(i));
    }
    std::vector<std::string> want = names;
    for (const char* gone : {"f011", "f009", "f007"})
      want.erase(std::find(want.begin(), want.end(), gone));
    EXPECT_EQ(trusted, want);
  }
}

}  // namespace
}  // namespace tessary::business_cus
