// End-to-end runs of the tessary binary with -cache: a rescan writes the
// report a scan without the cache writes, opens no file found unchanged,
// never gives an id of a file's earlier state, and says why a cache is not
// used.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "business_cus/cache_writer.h"
#include "business_cus/record_policy.h"
#include "business_cus/scan_cache.h"
#include "test_util.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using business_cus::CacheBinding;
using business_cus::CacheRecord;
using business_cus::CacheWriter;
using business_cus::ScanCache;

constexpr time_t kMtime = 1500000000;
const std::string kCache = "c";

RunResult Tessary(const Strings& args, const std::string& cwd) { return RunTessary(args, cwd); }

// The binding of a scan of `scan_path` with `config`.
CacheBinding BindingOf(const std::string& scan_path,
                       const config::Config& config = BuiltInConfig()) {
  return CacheBinding::Of(scan_path, business_cus::SelectionRules::Of(config, {}),
                          config.ToolVersion);
}

// Runs a scan of `path` in `cwd`, with the cache `cache` unless empty, and
// returns its report; fails the test unless the run succeeds with `log`
// between its first and last log lines.
std::string Scan(const std::string& cwd, const std::string& path, bool brief,
                 const std::string& cache = kCache, const std::string& log = "",
                 const std::string& jobs = "8000") {
  Strings args = {"-path", path, "-jobs", jobs};
  if (!brief) args.push_back("-brief=false");
  if (!cache.empty()) args.insert(args.end(), {"-cache", cache});
  const RunResult r = Tessary(args, cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Echo(path, "", std::stoll(jobs, nullptr, 0), brief) +
                       (cache.empty() ? "" : "cache:  " + cache + "\n"));
  EXPECT_EQ(r.err, kStart + log + kDone);
  return ReadFile(cwd + "/" + kReport);
}

// Writes `content` to `path` keeping its modification time `mtime`.
void Rewrite(const std::string& path, const std::string& content, time_t mtime = kMtime) {
  WriteFile(path, content);
  SetMtime(path, mtime);
}

// The files opened in the directories below `root` while it lives, as
// inotify tells them.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& root) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    Watch(root);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_directory() && !e.is_symlink()) Watch(e.path());
    }
  }
  ~OpenWatch() { ::close(fd_); }

  // The files opened so far, in the order of their opens.
  Strings Opened() {
    Strings opened;
    alignas(struct inotify_event) char buf[64 << 10];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof *ev + ev->len);
        EXPECT_FALSE(ev->mask & IN_Q_OVERFLOW);
        if (ev->len > 0 && !(ev->mask & IN_ISDIR)) opened.push_back(dirs_[ev->wd] + "/" + ev->name);
      }
    }
    return opened;
  }

 private:
  void Watch(const std::string& dir) {
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
    EXPECT_GE(wd, 0) << dir << ": " << std::strerror(errno);
    dirs_[wd] = dir;
  }

  int fd_;
  std::map<int, std::string> dirs_;
};

// A tree with a file of each kind the scan tells apart, under `t`: selected
// by suffix or by content, not selected, black-listed, ignored, repeated
// contents, a big directory listed in parts, a large file, a link, a pipe,
// and directories that interrupt their parent's files.
void MakeTree(const TempDir& tmp) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"t/a.so", "library a"},
      {"t/b.bin", "bin b"},
      {"t/dup1.so", "same"},
      {"t/elf", kElf + "plain elf"},
      {"t/empty", ""},
      {"t/notes.txt", kElf + "black-listed"},
      {"t/text", "just some text\n"},
      {"t/zeros", std::string("zero\0byte", 9)},
      {"t/.git/hidden.so", "hidden"},
      {"t/sub/dup2.so", "same"},
      {"t/sub/x.so", "x"},
      {"t/sub/deeper/y", kElf + "y"},
      {"t/sub/deeper/words", "words"},
      {"t/z.so", "last"},
  };
  for (const auto& [rel, content] : files) Rewrite(tmp.Sub(rel), content);
  // More entries than one worker lists, a tenth of them selected.
  for (int i = 0; i < 4500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t/many/f%05d", i);
    Rewrite(tmp.Sub(name), (i % 10 == 0 ? kElf : std::string("text ")) + std::to_string(i));
  }
  Rewrite(tmp.Sub("t/big.bin"), std::string(5 << 20, 'B'));
  ASSERT_EQ(::symlink("a.so", tmp.Sub("t/link.so").c_str()), 0);
  ASSERT_EQ(::mkfifo(tmp.Sub("t/pipe").c_str(), 0644), 0);
}

// The scan of t without a cache, in both modes.
struct Uncached {
  std::string brief, detailed;
};

Uncached Reference(const TempDir& tmp) {
  return {Scan(tmp.path(), "t", true, ""), Scan(tmp.path(), "t", false, "")};
}

// The files below `dir` that a scan opens to examine them: those not
// black-listed nor ignored, nor links or pipes.
Strings Examined(const std::string& dir) {
  Strings files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    const std::string suffix = it->path().extension().string();
    const auto& black = BuiltInConfig().SuffixRights.BlackList;
    if (it->is_regular_file() && !it->is_symlink() &&
        (suffix.empty() ||
         std::find(black.begin(), black.end(), suffix.substr(1)) == black.end())) {
      files.push_back(it->path());
    }
  }
  return files;
}

TEST(CacheRescan, SameReportAndNoFileOpened) {
  TempDir tmp;
  MakeTree(tmp);
  Settle();
  const Uncached want = Reference(tmp);
  for (const std::string jobs : {"1", "8000"}) {
    for (const bool brief : {true, false}) {
      SCOPED_TRACE("-jobs " + jobs + (brief ? "" : " -brief=false"));
      ::unlink(tmp.Sub(kCache).c_str());
      const std::string& report = brief ? want.brief : want.detailed;
      // The first scan examines every file and records it.
      {
        OpenWatch watch(tmp.Sub("t"));
        EXPECT_EQ(Scan(tmp.path(), "t", brief, kCache, "", jobs), report);
        EXPECT_EQ(watch.Opened().size(), Examined(tmp.Sub("t")).size());
      }
      EXPECT_EQ(ModeOf(tmp.Sub(kCache)) & 07777, 0600u);
      OpenWatch watch(tmp.Sub("t"));
      EXPECT_EQ(Scan(tmp.path(), "t", brief, kCache, "", jobs), report);
      EXPECT_EQ(watch.Opened(), Strings{});
      // The cache made by a rescan serves as well.
      EXPECT_EQ(Scan(tmp.path(), "t", !brief, kCache, "", jobs),
                brief ? want.detailed : want.brief);
      EXPECT_EQ(watch.Opened(), Strings{});
    }
  }
  EXPECT_EQ(ListDir(tmp.path()), (Strings{kReport, kCache, "t"}));
}

// A detailed scan of t with -digests in `cwd`, with the cache `cache`
// unless empty; its report.
std::string ScanDigests(const std::string& cwd, const std::string& cache = kCache) {
  Strings args = {"-path", "t", "-brief=false", "-digests"};
  if (!cache.empty()) args.insert(args.end(), {"-cache", cache});
  const RunResult r = Tessary(args, cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Echo("t", "", 8000, false) + "digests:  true\n" +
                       (cache.empty() ? "" : "cache:  " + cache + "\n"));
  return ReadFile(cwd + "/" + kReport);
}

// The records of a scan with -digests carry them: a rescan with -digests
// opens no file, and gives the report a scan without the cache gives. Those
// of a scan without have none to give: each selected file is read again.
TEST(CacheRescan, DigestsComeFromTheRecordsOfAScanWithThem) {
  TempDir tmp;
  MakeTree(tmp);
  Settle();
  const Uncached want = Reference(tmp);
  const std::string digests = ScanDigests(tmp.path(), "");
  size_t selected = 0;
  for (size_t at = 0; (at = digests.find("\"hashcode\"", at)) != std::string::npos; ++at) {
    ++selected;
  }
  EXPECT_EQ(Scan(tmp.path(), "t", false), want.detailed);
  {
    OpenWatch watch(tmp.Sub("t"));
    EXPECT_EQ(ScanDigests(tmp.path()), digests);
    EXPECT_EQ(watch.Opened().size(), selected);
  }
  OpenWatch watch(tmp.Sub("t"));
  EXPECT_EQ(ScanDigests(tmp.path()), digests);
  EXPECT_EQ(watch.Opened(), Strings{});
  // A rescan without -digests takes the same records, and keeps them.
  EXPECT_EQ(Scan(tmp.path(), "t", false), want.detailed);
  EXPECT_EQ(ScanDigests(tmp.path()), digests);
  EXPECT_EQ(watch.Opened(), Strings{});
}

// The names the cache at `path`, made by a scan of `scan_path`, records in
// the directory `dir`.
Strings RecordedIn(const std::string& path, const std::string& scan_path, const std::string& dir) {
  ScanCache cache;
  std::string why, bytes;
  EXPECT_EQ(cache.Open(path, BindingOf(scan_path), &why),
            ScanCache::State::kUsable)
      << why;
  Strings names;
  if (!cache.Records(dir, &bytes)) return names;
  std::string_view in = bytes;
  CacheRecord r;
  while (!in.empty() && business_cus::ReadRecord(&in, &r)) names.emplace_back(r.name);
  return names;
}

TEST(CacheRescan, ChangedFilesAreExaminedAgain) {
  TempDir tmp;
  MakeTree(tmp);
  Settle();
  Scan(tmp.path(), "t", true);
  EXPECT_EQ(RecordedIn(tmp.Sub(kCache), tmp.Sub("t"), ""),
            (Strings{"a.so", "b.bin", "big.bin", "dup1.so", "elf", "empty", "text", "z.so",
                     "zeros"}));
  // Changes a cache must not miss, most of them keeping the size and the
  // modification time as they were.
  Rewrite(tmp.Sub("t/a.so"), "library A");
  Rewrite(tmp.Sub("t/text"), kElf + "some text\n");  // becomes a binary
  Rewrite(tmp.Sub("t/elf"), "plain old");            // is one no more
  Rewrite(tmp.Sub("t/many/f00010"), kElf + "99");
  Rewrite(tmp.Sub("t/many/f00011"), kElf + "98");
  ASSERT_EQ(::unlink(tmp.Sub("t/b.bin").c_str()), 0);
  Rewrite(tmp.Sub("t/new.so"), "new");
  ASSERT_EQ(::chmod(tmp.Sub("t/zeros").c_str(), 0600), 0);
  fs::remove(tmp.Sub("t/sub/x.so"));
  Rewrite(tmp.Sub("t/sub/x.so/inner.so"), "inner");
  fs::remove_all(tmp.Sub("t/sub/deeper"));
  Rewrite(tmp.Sub("t/sub/deeper"), kElf + "was a directory");
  Rewrite(tmp.Sub("t/z.tmp"), "LAST");  // another file in its place
  ASSERT_EQ(::rename(tmp.Sub("t/z.tmp").c_str(), tmp.Sub("t/z.so").c_str()), 0);
  {
    std::string big = ReadFile(tmp.Sub("t/big.bin"));
    big[4 << 20] = 'b';
    Rewrite(tmp.Sub("t/big.bin"), big);
  }
  const Uncached want = Reference(tmp);
  EXPECT_EQ(Scan(tmp.path(), "t", false), want.detailed);
  EXPECT_EQ(Scan(tmp.path(), "t", true), want.brief);
  // A removed file leaves the cache; the changed ones are examined until
  // they have settled.
  EXPECT_EQ(RecordedIn(tmp.Sub(kCache), tmp.Sub("t"), ""), (Strings{"dup1.so", "empty"}));
  Settle();
  EXPECT_EQ(Scan(tmp.path(), "t", false), want.detailed);
  OpenWatch watch(tmp.Sub("t"));
  EXPECT_EQ(Scan(tmp.path(), "t", true), want.brief);
  EXPECT_EQ(Scan(tmp.path(), "t", false), want.detailed);
  EXPECT_EQ(watch.Opened(), Strings{});
}

// A file written just before its record would be made is examined again by
// the next scan: within its time stamps' granularity it can change again
// without its status showing it.
TEST(CacheRescan, RecentlyChangedFilesAreNotRecorded) {
  TempDir tmp;
  Rewrite(tmp.Sub("t/settled.so"), "settled");
  Rewrite(tmp.Sub("t/settled"), "settled text");
  Settle();
  WriteFile(tmp.Sub("t/fresh.so"), "fresh");
  WriteFile(tmp.Sub("t/fresh"), "fresh text");
  Scan(tmp.path(), "t", true);
  OpenWatch watch(tmp.Sub("t"));
  Scan(tmp.path(), "t", true);
  Strings opened = watch.Opened();
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (Strings{tmp.Sub("t/fresh"), tmp.Sub("t/fresh.so")}));
}

// The scope of a loop-mounted file system.
class LoopMount {
 public:
  // Makes an ext2 file system whose times are whole seconds (its inodes of
  // 128 bytes have no room for more) in an image in `dir`, and mounts it.
  explicit LoopMount(const std::string& dir) : image_(dir + "/ext2.img"), point_(dir + "/mnt") {
    if (::geteuid() != 0) {
      why_ = "only root mounts";
      return;
    }
    fs::create_directories(point_);
    WriteFile(image_, "");
    fs::resize_file(image_, 16 << 20);
    const RunResult mkfs = Run({"mkfs.ext2", "-q", "-F", "-I", "128", image_});
    if (mkfs.status != 0) {
      why_ = "mkfs.ext2: " + mkfs.err;
      return;
    }
    const RunResult mount = Run({"mount", "-o", "loop", image_, point_});
    if (mount.status != 0) {
      why_ = "mount: " + mount.err;
      return;
    }
    mounted_ = true;
  }
  ~LoopMount() {
    if (mounted_) Run({"umount", point_});
  }

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& point() const { return point_; }

 private:
  std::string image_, point_, why_;
  bool mounted_ = false;
};

struct Times {
  struct timespec mtime, ctime;
  ino_t ino;
  bool operator==(const Times& o) const {
    return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec && ino == o.ino;
  }
};

Times TimesOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_mtim, st.st_ctim, st.st_ino};
}

// Waits for the clock that file times are taken from to begin a second, so
// that what is written soon after falls in the same whole second.
void StartOfASecond() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  for (const time_t second = now.tv_sec; now.tv_sec == second;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  }
}

// Where times are whole seconds, a file rewritten in the second its record
// was made keeps its status: the record was never made.
TEST(CacheRescan, CoarseTimesNeverGiveAnEarlierId) {
  TempDir tmp;
  LoopMount loop(tmp.path());
  if (!loop.mounted()) GTEST_SKIP() << "no loop-mounted ext2: " << loop.why();
  const std::string dir = loop.point();
  const std::string file = dir + "/t/f.so";
  int caught = 0;
  for (int attempt = 0; attempt < 20 && caught < 3; ++attempt) {
    ::unlink((dir + "/" + kCache).c_str());
    StartOfASecond();
    WriteFile(file, "first " + std::to_string(attempt % 10));
    const Times before = TimesOf(file);
    ASSERT_EQ(before.mtime.tv_nsec, 0) << "ext2 with 128-byte inodes keeps whole seconds";
    Scan(dir, "t", true);
    WriteFile(file, "again " + std::to_string(attempt % 10));
    // Only a rewrite within the same second keeps the status; when the
    // scan ran into the next one, the attempt is made again.
    if (!(TimesOf(file) == before)) continue;
    ++caught;
    EXPECT_EQ(Scan(dir, "t", true), BriefReport({GitHashObject(file)})) << "attempt " << attempt;
  }
  EXPECT_GT(caught, 0) << "no rewrite fell in the second of its scan";
}

// ---------------------------------------------------------------------------
// Caches that are not used.

TEST(CacheNotUsed, AnotherScansOrADamagedCacheIsRebuilt) {
  TempDir tmp;
  // u is another directory of the same files.
  for (const char* dir : {"t", "u"}) {
    Rewrite(tmp.Sub(dir) + "/a.so", "a");
    Rewrite(tmp.Sub(dir) + "/b", "text");
  }
  Settle();
  const Uncached want = Reference(tmp);
  Scan(tmp.path(), "t", true);
  const std::string good = ReadFile(tmp.Sub(kCache));
  config::Config other_rules = BuiltInConfig();
  other_rules.IgnoreDirs.push_back("t");
  CacheBinding other_program = BindingOf(tmp.Sub("t"));
  other_program.program = "tessary 0.0.9 (v0.0)";
  struct Case {
    const char* name;
    std::string bytes;  // of the cache before the scan; empty: as made below
    CacheBinding made;
    std::string path;  // scanned
    std::string why;
  };
  const std::string kDamaged = "damaged or cut short: its checksum does not match";
  std::string flipped = good;
  flipped[good.size() / 2] ^= 1;
  const std::vector<Case> cases = {
      {"damaged", flipped, {}, "t", kDamaged},
      {"cut short", good.substr(0, good.size() - 1), {}, "t", kDamaged},
      {"empty", "", {}, "t", kDamaged},
      {"another program", "", other_program, "t",
       "made by \"tessary 0.0.9 (v0.0)\", not by \"tessary " TESSARY_VERSION " (v0.1)\""},
      {"other rules", "", BindingOf(tmp.Sub("t"), other_rules), "t",
       "made with other selection rules"},
      {"another scan path", good, {}, "u", "made for the scan path \"t\", not \"u\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.made.program.empty()) {
      CacheWriter w;
      std::string err;
      ASSERT_TRUE(w.Create(tmp.Sub(kCache), c.made, &err)) << err;
      ASSERT_TRUE(w.Commit(&err)) << err;
    } else {
      WriteFile(tmp.Sub(kCache), c.bytes);
      ASSERT_EQ(::chmod(tmp.Sub(kCache).c_str(), 0600), 0);
    }
    const std::string log = "<time> cache " + kCache + ": " + c.why + "; not used\n";
    EXPECT_EQ(Scan(tmp.path(), c.path, true, kCache, log), want.brief);
    // Made anew, it serves the next scan.
    OpenWatch watch(tmp.Sub(c.path));
    EXPECT_EQ(Scan(tmp.path(), c.path, false), want.detailed);
    EXPECT_EQ(watch.Opened(), Strings{});
  }
}

// The cache is bound to the directory the scan path names, not to its
// spelling: relative or absolute, through a link or with a trailing slash.
TEST(CacheRescan, AnySpellingOfTheScanPathServes) {
  TempDir tmp;
  Rewrite(tmp.Sub("t/a.so"), "a");
  Rewrite(tmp.Sub("t/b"), "text");
  Rewrite(tmp.Sub("t/sub/c"), kElf + "c");
  ASSERT_EQ(::symlink("t", tmp.Sub("u").c_str()), 0);
  Settle();
  const Uncached want = Reference(tmp);
  const std::string cache = tmp.Sub(kCache);
  EXPECT_EQ(Scan(tmp.Sub("t"), ".", true, cache), want.brief);
  fs::remove(tmp.Sub("t/") + kReport);
  ASSERT_EQ(::mkdir(tmp.Sub("w").c_str(), 0700), 0);
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {tmp.path(), tmp.Sub("t")}, {tmp.path(), "u"}, {tmp.path(), "./t/"}, {tmp.Sub("w"), "../t"},
  };
  for (const auto& [cwd, path] : spellings) {
    SCOPED_TRACE(path);
    OpenWatch watch(tmp.Sub("t"));
    EXPECT_EQ(Scan(cwd, path, false, cache), want.detailed);
    EXPECT_EQ(watch.Opened(), Strings{});
  }
}

// The -exclude patterns are rules of the scan like the configuration's.
TEST(CacheNotUsed, OneMadeWithOtherExcludePatternsIsRebuilt) {
  TempDir tmp;
  Rewrite(tmp.Sub("t/a.so"), "a");
  Rewrite(tmp.Sub("t/sub/b.so"), "b");
  Settle();
  const Uncached want = Reference(tmp);
  const RunResult made = Tessary({"-path", "t", "-cache", kCache, "-exclude", "sub"}, tmp.path());
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string log =
      "<time> cache " + kCache + ": made with other selection rules; not used\n";
  EXPECT_EQ(Scan(tmp.path(), "t", true, kCache, log), want.brief);
}

TEST(CacheNotUsed, OneOthersMayWriteIsRefused) {
  TempDir tmp;
  Rewrite(tmp.Sub("t/a.so"), "a");
  Settle();
  const Uncached want = Reference(tmp);
  const std::string dir = tmp.Sub("d");
  const std::string cache = "d/c";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  Scan(tmp.path(), "t", true, cache);
  const std::string made = ReadFile(tmp.Sub(cache));
  struct Case {
    const char* name;
    mode_t file_mode, dir_mode;
    bool other_owner;  // root gives the file to uid 65534
    std::string why;
  };
  const std::vector<Case> cases = {
      {"group may write", 0660, 0700, false, "writable by its group or others (mode 0660)"},
      {"others may write", 0602, 0700, false, "writable by its group or others (mode 0602)"},
      {"another's", 0600, 0700, true,
       "owned by uid 65534, not by uid " + std::to_string(::geteuid()) + " that runs the scan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_owner && ::geteuid() != 0) continue;
    ASSERT_EQ(::chmod(tmp.Sub(cache).c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(tmp.Sub(cache).c_str(), 65534, 65534), 0);
    }
    // Neither read nor replaced: the scan examines every file.
    OpenWatch watch(tmp.Sub("t"));
    const std::string log = "<time> cache " + cache + ": refused: " + c.why + "; not used\n";
    EXPECT_EQ(Scan(tmp.path(), "t", false, cache, log), want.detailed);
    EXPECT_EQ(watch.Opened(), Strings{tmp.Sub("t/a.so")});
    EXPECT_EQ(ReadFile(tmp.Sub(cache)), made);
    EXPECT_EQ(ListDir(dir), Strings{"c"});
    ASSERT_EQ(::chown(tmp.Sub(cache).c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(tmp.Sub(cache).c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  }
}

TEST(CacheNotUsed, KeptAsItWasWhenTheScanFailsOrCannotBeWritten) {
  TempDir tmp;
  Rewrite(tmp.Sub("t/a.so"), "a");
  Settle();
  Scan(tmp.path(), "t", true);
  const std::string made = ReadFile(tmp.Sub(kCache));
  Rewrite(tmp.Sub("t/a.so"), "A");
  fs::create_directories(tmp.Sub("out/" + kReport));
  const RunResult r = Tessary({"-path", "t", "-cache", kCache, "-out_path", "out"}, tmp.path());
  EXPECT_EQ(r.err, kStart + "panic: open out/" + kReport + ": is a directory\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadFile(tmp.Sub(kCache)), made);
  EXPECT_EQ(ListDir(tmp.path()), (Strings{kReport, kCache, "out", "t"}));

  // A cache that cannot be written leaves the scan as it is.
  EXPECT_EQ(Scan(tmp.path(), "t", true, "none/c",
                 "<time> cache not written: open none/c: no such file or directory\n"),
            BriefReport({GitHashObject(tmp.Sub("t/a.so"))}));
}

// A file changed by stores through a shared writable mapping: the kernel
// moves its times only at the first store after its pages were written
// back, so the stores after a scan change its content and not its status,
// unless the scan had it written back. On a disk (ext4 here) and in memory
// (tmpfs, which never writes pages back), a rescan never gives what a store
// since replaced: not an old id, nor an old "not selected".
TEST(CacheRescan, AStoreThroughASharedMappingIsNeverTakenFromTheRecord) {
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on disk");
    TempDir tmp = in_memory ? TempDir(1 << 20) : TempDir();
    constexpr size_t kSize = 8192;
    WriteFile(tmp.Sub("t/lib.so"), std::string(kSize, 'a'));
    WriteFile(tmp.Sub("t/text"), std::string(kSize, 't'));
    struct Mapped {
      int fd;
      char* at;
    };
    std::vector<Mapped> maps;
    for (const char* name : {"t/lib.so", "t/text"}) {
      const int fd = ::open(tmp.Sub(name).c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      void* at = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      ASSERT_NE(at, MAP_FAILED);
      maps.push_back({fd, static_cast<char*>(at)});
    }
    maps[0].at[0] = 'b';
    maps[1].at[0] = 'u';
    Settle();
    EXPECT_EQ(Scan(tmp.path(), "t", false), Scan(tmp.path(), "t", false, ""));
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      maps[0].at[1 + round] = 'c';
      // The text becomes a binary, and then text again.
      if (round % 2 == 0) {
        std::memcpy(maps[1].at, kElf.data(), kElf.size());
      } else {
        maps[1].at[0] = 'v';
      }
      const std::string want = Scan(tmp.path(), "t", false, "");
      EXPECT_NE(want.find(GitHashObject(tmp.Sub("t/lib.so"))), std::string::npos);
      EXPECT_EQ(want.find("\"text\"") != std::string::npos, round % 2 == 0);
      EXPECT_EQ(Scan(tmp.path(), "t", false), want);
    }
    for (const Mapped& m : maps) {
      ::munmap(m.at, kSize);
      ::close(m.fd);
    }
  }
}

// ---------------------------------------------------------------------------
// Files that keep changing beside the scans.

TEST(CacheChurn, EveryScanAfterTheChangesSeesTheirLastState) {
  TempDir tmp;
  constexpr int kFiles = 60;
  const auto name = [&](int i) {
    return tmp.Sub("t/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + (i % 3 ? ".so" : ""));
  };
  for (int i = 0; i < kFiles; ++i) Rewrite(name(i), (i % 2 ? kElf : "text") + std::to_string(i));
  Settle();
  std::mt19937 rng(20);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A writer changes a few files over and over while a cached scan runs:
    // in place with the size and the modification time kept, to a binary
    // or from one, or replaced by another file.
    std::atomic<bool> stop{false};
    std::vector<int> churned;
    for (int k = 0; k < 6; ++k) churned.push_back(static_cast<int>(rng() % kFiles));
    std::thread writer([&] {
      for (uint32_t n = 0; !stop.load(); ++n) {
        const int i = churned[n % churned.size()];
        const std::string v = std::to_string(n % 10);
        switch (n % 3) {
          case 0:
            Rewrite(name(i), "text" + v);
            break;
          case 1:
            Rewrite(name(i), kElf + v);
            break;
          default: {
            const std::string other = name(i) + ".new";
            Rewrite(other, "repl" + v);
            ::rename(other.c_str(), name(i).c_str());
          }
        }
      }
    });
    const RunResult during = Tessary({"-path", "t", "-cache", kCache, "-brief=false"}, tmp.path());
    stop = true;
    writer.join();
    // A file that kept changing while it was read is passed over.
    EXPECT_EQ(during.status, 0) << during.err;
    const std::string want = Scan(tmp.path(), "t", false, "");
    EXPECT_EQ(Scan(tmp.path(), "t", false), want);
    EXPECT_EQ(Scan(tmp.path(), "t", true), Scan(tmp.path(), "t", true, ""));
  }
}

}  // namespace
}  // namespace tessary::testing
