// End-to-end runs of the tessary binary when things go wrong around it: a
// report that cannot be written, special files, files and directories that
// cannot be opened, files that change while they are read, trees deeper than
// a path can name, and a low limit on open files.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

extern char** environ;

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr char kEarlierBytes[] = "an earlier report\n\0\xff kept byte for byte";
const std::string kEarlier(kEarlierBytes, sizeof kEarlierBytes - 1);
constexpr uid_t kNobody = 65534;

// The modification time of every file these tests make.
constexpr time_t kMtime = 1400000000;

Strings Concat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

RunResult Tessary(const Strings& args, const std::string& cwd, const Strings& prefix = {}) {
  return RunTessary(args, cwd, prefix);
}

struct Entry {
  std::string file_path;
  std::string id;
};

// A detailed report whose entries all carry the modification time kMtime.
std::string DetailedReport(const std::vector<Entry>& entries) {
  std::vector<ReportEntry> with_times;
  for (const Entry& e : entries) with_times.push_back({LocalTime(kMtime), e.file_path, e.id});
  return testing::DetailedReport(with_times);
}

void SetMtime(const std::string& path) { testing::SetMtime(path, kMtime); }

std::string Echo(const std::string& path, const std::string& out_path = "", bool brief = true) {
  return testing::Echo(path, out_path, 8000, brief);
}

// What puts a command in the shoes of a user without privileges: nothing when
// the tests do not run as root, else setpriv to uid and gid 65534. Empty with
// `*why` set when that user cannot run the binary in `dir`.
std::optional<Strings> Unprivileged(const std::string& dir, std::string* why) {
  if (::geteuid() != 0) return Strings{};
  const Strings setpriv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  if (::chmod(dir.c_str(), 0755) != 0) {
    *why = "cannot open up " + dir;
    return std::nullopt;
  }
  RunResult probe = Run(Concat(setpriv, {"sh", "-c", "test -x \"$0\" && cd \"$1\"",
                                          TessaryBinary(), dir}));
  if (probe.status != 0) {
    *why = "uid 65534 cannot run " + TessaryBinary() + " in " + dir + ": " + probe.err;
    return std::nullopt;
  }
  return setpriv;
}

// Gives `path` to the user Unprivileged runs as.
void GiveAway(const std::string& path) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
  }
}

// Stops a thread that changes the tree and waits for it, on every way out
// of a test, a failed assertion's included.
struct StopAndJoin {
  std::atomic<bool>* stop;
  std::thread* thread;
  ~StopAndJoin() {
    *stop = true;
    thread->join();
  }
};

// ---------------------------------------------------------------------------
// The report cannot be written.

TEST(FaultReportWrite, OutputDirectoryNotWritable) {
  TempDir tmp;
  std::string why;
  const std::optional<Strings> as_user = Unprivileged(tmp.path(), &why);
  if (!as_user) GTEST_SKIP() << why;
  WriteFile(tmp.Sub("t/x.so"), "x");
  WriteFile(tmp.Sub("out/" + kReport), kEarlier);
  ASSERT_EQ(::chmod(tmp.Sub("out").c_str(), 0555), 0);
  GiveAway(tmp.path());

  RunResult r = Tessary({"-path", "t", "-out_path", "out"}, tmp.path(), *as_user);
  EXPECT_EQ(r.out, Echo("t", "out"));
  EXPECT_EQ(r.err, kStart + "panic: open out/" + kReport + ": permission denied\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadFile(tmp.Sub("out/" + kReport)), kEarlier);
  EXPECT_EQ(ListDir(tmp.Sub("out")), Strings{kReport});
  EXPECT_EQ(ListDir(tmp.path()), (Strings{"out", "t"}));
}

// Ignores SIGXFSZ while it lives, so that a child started meanwhile sees a
// write past its file size limit fail with EFBIG instead of being killed.
class IgnoreFileSizeSignal {
 public:
  IgnoreFileSizeSignal() { old_ = std::signal(SIGXFSZ, SIG_IGN); }
  ~IgnoreFileSizeSignal() { std::signal(SIGXFSZ, old_); }

 private:
  void (*old_)(int);
};

TEST(FaultReportWrite, FileSizeLimit) {
  struct Case {
    const char* limit;  // bytes
    bool earlier;       // an earlier report is there
    std::string out_path;
  };
  const std::vector<Case> cases = {
      {"0", true, "out"}, {"1", true, "out"},   {"60", true, "out"},
      {"60", false, "out"}, {"40", true, ""},
  };
  IgnoreFileSizeSignal ignore;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("limit ") + c.limit + " out_path '" + c.out_path + "'");
    TempDir tmp;
    WriteFile(tmp.Sub("t/x.so"), "x");
    WriteFile(tmp.Sub("t/y"), kElf + "y");
    const std::string dir = c.out_path.empty() ? tmp.path() : tmp.Sub(c.out_path);
    const std::string shown = c.out_path.empty() ? kReport : c.out_path + "/" + kReport;
    ASSERT_TRUE(fs::create_directories(dir) || fs::is_directory(dir));
    if (c.earlier) WriteFile(dir + "/" + kReport, kEarlier);
    Strings args = {"-path", "t"};
    if (!c.out_path.empty()) args = Concat(args, {"-out_path", c.out_path});

    RunResult r = Tessary(args, tmp.path(), {"prlimit", std::string("--fsize=") + c.limit, "--"});
    EXPECT_EQ(r.out, Echo("t", c.out_path));
    EXPECT_EQ(r.err, kStart + "panic: write " + shown + ": file too large\n");
    EXPECT_EQ(r.status, 2);
    Strings want = c.earlier ? Strings{kReport} : Strings{};
    if (c.out_path.empty()) want.push_back("t");
    EXPECT_EQ(ListDir(dir), want);
    if (c.earlier) {
      EXPECT_EQ(ReadFile(dir + "/" + kReport), kEarlier);
    }
  }
}

// ---------------------------------------------------------------------------
// Pipes, sockets and devices are never selected.

void MakeNode(const std::string& path, mode_t mode, dev_t dev = 0) {
  ASSERT_EQ(::mknod(path.c_str(), mode | 0666, dev), 0) << path << ": " << std::strerror(errno);
}

TEST(FaultSpecialFiles, AsScanPath) {
  TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.Sub("t").c_str(), 0755), 0);
  MakeNode(tmp.Sub("t/pipe.so"), S_IFIFO);
  MakeNode(tmp.Sub("t/pipe"), S_IFIFO);
  MakeNode(tmp.Sub("t/sock.apk"), S_IFSOCK);
  MakeNode(tmp.Sub("t/sock"), S_IFSOCK);
  ASSERT_EQ(::symlink("/dev/zero", tmp.Sub("t/zero.bin").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", tmp.Sub("t/null.so").c_str()), 0);
  for (const char* p : {"t/pipe.so", "t/pipe", "t/sock.apk", "t/sock", "t/zero.bin", "t/null.so",
                        "/dev/null", "/dev/zero"}) {
    const std::string path = p;
    SCOPED_TRACE(path);
    ::unlink(tmp.Sub(kReport).c_str());
    RunResult r = Tessary({"-path", path}, tmp.path());
    EXPECT_EQ(r.out, Echo(path));
    EXPECT_EQ(r.err, kStart + kDone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(tmp.Sub(kReport)), BriefReport({}));
  }
}

// Scans the directory t in `tmp` in detailed mode and wants a report of
// `files` (paths below t), with git's ids for them.
void ExpectTreeReport(const TempDir& tmp, const Strings& files) {
  std::vector<Entry> entries;
  for (const std::string& f : files) entries.push_back({f, GitHashObject(tmp.Sub("t/" + f))});
  RunResult r = Tessary({"-path", "t", "-brief=false"}, tmp.path());
  EXPECT_EQ(r.out, Echo("t", "", false));
  EXPECT_EQ(r.err, kStart + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(tmp.Sub(kReport)), DetailedReport(entries));
}

TEST(FaultSpecialFiles, PipesAndSocketsInTree) {
  TempDir tmp;
  for (const char* f : {"t/a.so", "t/sub/m", "t/z.bin"}) {
    WriteFile(tmp.Sub(f), kElf + f);
    SetMtime(tmp.Sub(f));
  }
  for (const char* f : {"t/pipe.so", "t/pipe", "t/sub/pipe.a", "t/sub/pipe"}) {
    MakeNode(tmp.Sub(f), S_IFIFO);
  }
  for (const char* f : {"t/sock.apk", "t/sock", "t/sub/sock.bin"}) MakeNode(tmp.Sub(f), S_IFSOCK);
  ExpectTreeReport(tmp, {"a.so", "sub/m", "z.bin"});
}

TEST(FaultSpecialFiles, DevicesInTree) {
  TempDir tmp;
  for (const char* f : {"t/a.so", "t/sub/m", "t/z.bin"}) {
    WriteFile(tmp.Sub(f), kElf + f);
    SetMtime(tmp.Sub(f));
  }
  if (::mknod(tmp.Sub("t/null.so").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make device nodes: " << std::strerror(errno);
  }
  MakeNode(tmp.Sub("t/null"), S_IFCHR, makedev(1, 3));
  MakeNode(tmp.Sub("t/zero.bin"), S_IFCHR, makedev(1, 5));
  MakeNode(tmp.Sub("t/sub/zero"), S_IFCHR, makedev(1, 5));
  MakeNode(tmp.Sub("t/sub/urandom.a"), S_IFCHR, makedev(1, 9));
  ExpectTreeReport(tmp, {"a.so", "sub/m", "z.bin"});
}

// ---------------------------------------------------------------------------
// Files and directories that cannot be opened.

TEST(FaultPermissions, UnopenableFilesAreSkipped) {
  TempDir tmp;
  std::string why;
  const std::optional<Strings> as_user = Unprivileged(tmp.path(), &why);
  if (!as_user) GTEST_SKIP() << why;
  for (const char* f : {"t/a.so", "t/closed.so", "t/closed", "t/m", "t/ro/hidden.so",
                        "t/ro/hidden", "t/z.bin"}) {
    WriteFile(tmp.Sub(f), kElf + f);
    SetMtime(tmp.Sub(f));
  }
  ASSERT_EQ(::chmod(tmp.Sub("t/closed.so").c_str(), 0), 0);
  ASSERT_EQ(::chmod(tmp.Sub("t/closed").c_str(), 0200), 0);
  ASSERT_EQ(::chmod(tmp.Sub("t/ro").c_str(), 0644), 0);  // listed, but not entered
  GiveAway(tmp.path());
  std::vector<Entry> entries;
  for (const char* f : {"a.so", "m", "z.bin"}) {
    entries.push_back({f, GitHashObject(tmp.Sub(std::string("t/") + f))});
  }

  // Each is said after the scan, in list order, with their number.
  const auto skipped = [](const Strings& files) {
    std::string lines;
    for (const std::string& f : files)
      lines += "<time> skipped: open " + f + ": permission denied\n";
    lines += "<time> " + std::to_string(files.size()) +
             (files.size() == 1 ? " file could not be read and is not in the report.\n"
                                : " files could not be read and are not in the report.\n");
    return lines;
  };
  struct Case {
    std::string path;
    std::string report;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"t", DetailedReport(entries),
       skipped({"t/closed", "t/closed.so", "t/ro/hidden", "t/ro/hidden.so"})},
      {"t/closed.so", Report("null"), skipped({"t/closed.so"})},
      {"t/closed", Report("null"), skipped({"t/closed"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunResult r = Tessary({"-path", c.path, "-brief=false"}, tmp.path(), *as_user);
    EXPECT_EQ(r.out, Echo(c.path, "", false));
    EXPECT_EQ(r.err, kStart + c.said + kDone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(tmp.Sub(kReport)), c.report);
    ::unlink(tmp.Sub(kReport).c_str());
  }
  ::chmod(tmp.Sub("t/ro").c_str(), 0755);
}

TEST(FaultPermissions, UnreadableDirectoryEndsTheRun) {
  for (const mode_t mode : {0000, 0311}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    TempDir tmp;
    std::string why;
    const std::optional<Strings> as_user = Unprivileged(tmp.path(), &why);
    if (!as_user) GTEST_SKIP() << why;
    for (const char* f : {"t/a.so", "t/sub/b.so", "t/z.so"}) WriteFile(tmp.Sub(f), f);
    WriteFile(tmp.Sub(kReport), kEarlier);
    GiveAway(tmp.path());
    GiveAway(tmp.Sub(kReport));
    ASSERT_EQ(::chmod(tmp.Sub("t/sub").c_str(), mode), 0);

    RunResult r = Tessary({"-path", "t"}, tmp.path(), *as_user);
    ::chmod(tmp.Sub("t/sub").c_str(), 0755);
    EXPECT_EQ(r.out, Echo("t") + "Error:  open t/sub: permission denied\n");
    EXPECT_EQ(r.err, kStart + "panic: open t/sub: permission denied\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ReadFile(tmp.Sub(kReport)), kEarlier);
    EXPECT_EQ(ListDir(tmp.path()), (Strings{kReport, "t"}));
  }
}

// ---------------------------------------------------------------------------
// Names made to act on the terminal that shows tessary's output.

// Every line that carries a name escapes what a terminal would act on: the
// echo of the options, the walk's Error: line, the panic line and the log
// lines; nothing else of the name changes.
TEST(FaultHostileNames, ControlsInNamesReachNoTerminal) {
  const std::string clear = "\x1b[2J\x1b[H\x1b[31m FAKE-OK \x1b[0m";
  const std::string clear_shown = R"(\x1b[2J\x1b[H\x1b[31m FAKE-OK \x1b[0m)";
  const std::string clip = "\x1b]52;c;aGk=\a\xc2\x9b\xe2\x80\xae\\.so";
  const std::string clip_shown = R"(\x1b]52;c;aGk=\a\u009b\u202e\.so)";
  const std::string forged = "x\r\n2024/01/01 00:00:00 tessary successful.";
  const std::string forged_shown = R"(x\r\n2024/01/01 00:00:00 tessary successful.)";

  TempDir tmp;
  {
    // A missing scan path and an output directory with line breaks.
    SCOPED_TRACE("missing scan path");
    RunResult r = Tessary({"-path", clear, "-out_path", forged}, tmp.path());
    EXPECT_EQ(r.out, "path:  " + clear_shown + "\nout_path:  " + forged_shown +
                         "\njobs:  8000\nbrief:  true\n");
    EXPECT_EQ(r.err, kStart + "panic: stat " + clear_shown + ": no such file or directory\n");
    EXPECT_EQ(r.status, 2);
  }
  std::string why;
  const std::optional<Strings> as_user = Unprivileged(tmp.path(), &why);
  if (!as_user) GTEST_SKIP() << why;
  WriteFile(tmp.Sub("t/" + clip), kElf);
  ASSERT_EQ(::chmod(tmp.Sub("t/" + clip).c_str(), 0), 0);
  WriteFile(tmp.Sub("t/" + clear + "/a.so"), "a");
  GiveAway(tmp.path());
  {
    SCOPED_TRACE("a file that cannot be read");
    RunResult r = Tessary({"-path", "t/" + clip}, tmp.path(), *as_user);
    EXPECT_EQ(r.out, "path:  t/" + clip_shown + "\nout_path:  \njobs:  8000\nbrief:  true\n");
    EXPECT_EQ(r.err, kStart + "<time> skipped: open t/" + clip_shown + ": permission denied\n" +
                         "<time> 1 file could not be read and is not in the report.\n" + kDone);
    EXPECT_EQ(r.status, 0);
  }
  {
    SCOPED_TRACE("a directory that cannot be read");
    ASSERT_EQ(::chmod(tmp.Sub("t/" + clear).c_str(), 0), 0);
    RunResult r = Tessary({"-path", "t"}, tmp.path(), *as_user);
    ::chmod(tmp.Sub("t/" + clear).c_str(), 0755);
    EXPECT_EQ(r.out, Echo("t") + "Error:  open t/" + clear_shown + ": permission denied\n");
    EXPECT_EQ(r.err, kStart + "panic: open t/" + clear_shown + ": permission denied\n");
    EXPECT_EQ(r.status, 2);
  }
}

// The owner of the tree swaps a directory of it with a link to a directory
// of root's, over and over, while root scans the tree: no file of root's
// may be reported, whatever the timing.
TEST(FaultHostileNames, DirectorySwappedWithALinkLeadsNowhere) {
  if (::geteuid() != 0) TESSARY_SKIP_UNLESS("root", "needs root's files to hide");
  constexpr int kFiles = 1000;
  constexpr int kScans = 12;
  TempDir tmp;
  std::set<std::string> secret_ids;
  char name[32];
  for (int i = 0; i < kFiles; ++i) {
    std::snprintf(name, sizeof name, "f%04d.so", i);
    WriteFile(tmp.Sub(std::string("t/d/") + name), kElf + "mine " + name);
    WriteFile(tmp.Sub(std::string("secret/") + name), kElf + "secret " + name);
    if (i % 97 == 0) secret_ids.insert(GitHashObject(tmp.Sub(std::string("secret/") + name)));
  }
  ASSERT_EQ(::chmod(tmp.Sub("secret").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(tmp.Sub("secret").c_str(), tmp.Sub("t/dlink").c_str()), 0);
  ASSERT_EQ(::chown(tmp.Sub("t").c_str(), kNobody, kNobody), 0);

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> swaps{0};
  std::thread swapper([&] {
    const int t = ::open(tmp.Sub("t").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (!stop.load()) {
      if (::renameat2(t, "d", t, "dlink", RENAME_EXCHANGE) == 0) swaps.fetch_add(1);
    }
    ::close(t);
  });
  const StopAndJoin joined{&stop, &swapper};
  int reports = 0;
  for (int scan = 0; scan < kScans; ++scan) {
    SCOPED_TRACE("scan " + std::to_string(scan));
    ::unlink(tmp.Sub(kReport).c_str());
    RunResult r = Tessary({"-path", "t", "-brief=false"}, tmp.path());
    // A directory found a link when it is read is passed over, as a file
    // would be.
    ASSERT_EQ(r.status, 0) << r.err;
    ++reports;
    const std::string report = ReadFile(tmp.Sub(kReport));
    for (const std::string& id : secret_ids) {
      ASSERT_EQ(report.find(id), std::string::npos) << "a file of root's was reported";
    }
    // Whatever was passed over, was said. (The directory may have been
    // listed under either name.)
    if (report.find("\"d/f0999.so\"") == std::string::npos &&
        report.find("\"dlink/f0999.so\"") == std::string::npos) {
      EXPECT_NE(r.err.find("could not be read"), std::string::npos) << r.err;
    }
  }
  EXPECT_GT(swaps.load(), 1000u) << "the swaps did not keep up with the scans";
  EXPECT_GT(reports, 0) << "no scan got to its report";
}

// A scan whose report and cache are kept inside the tree it scans: neither
// the cache nor any temporary of the report or of the cache is in the
// report, scan after scan; an earlier report is examined like any other
// file (its suffix is black-listed).
TEST(FaultOwnFiles, ReportAndCacheInsideTheTree) {
  TempDir tmp;
  std::string why;
  const std::optional<Strings> as_user = Unprivileged(tmp.path(), &why);
  if (!as_user) GTEST_SKIP() << why;
  WriteFile(tmp.Sub("t/a.so"), "a");
  WriteFile(tmp.Sub("t/sub/b.so"), "b");
  SetMtime(tmp.Sub("t/a.so"));
  SetMtime(tmp.Sub("t/sub/b.so"));
  const std::string want = DetailedReport({{"a.so", GitHashObject(tmp.Sub("t/a.so"))},
                                           {"sub/b.so", GitHashObject(tmp.Sub("t/sub/b.so"))}});
  ASSERT_EQ(testing::Run({"chown", "-R", "65534:65534", tmp.path()}).status, 0);
  for (int scan = 0; scan < 3; ++scan) {
    SCOPED_TRACE("scan " + std::to_string(scan));
    // The report's temporary gets no permission at all.
    RunResult r =
        Tessary({"-path", "t", "-brief=false", "-out_path", "t/sub", "-cache", "t/c.bin"},
                tmp.path(), Concat(*as_user, {"sh", "-c", "umask 0777; exec \"$0\" \"$@\""}));
    EXPECT_EQ(r.err, kStart + kDone);
    EXPECT_EQ(r.status, 0);
    // Made with no permission at all (later scans keep the mode given
    // below): readable once given some, also when these tests run as the
    // user who made it.
    if (scan == 0) {
      ASSERT_EQ(ModeOf(tmp.Sub("t/sub/" + kReport)) & 07777, 0u);
    }
    ASSERT_EQ(::chmod(tmp.Sub("t/sub/" + kReport).c_str(), 0644), 0);
    EXPECT_EQ(ReadFile(tmp.Sub("t/sub/" + kReport)), want);
    ASSERT_TRUE(Exists(tmp.Sub("t/c.bin")));
  }
}

// The owner of the tree renames directories of it back and forth while it
// is scanned, over and over: a directory listed under a name it no longer
// has when it is read is passed over and said, as a file that vanished is,
// and every scan gets to its report.
TEST(FaultChangingTree, DirectoriesRenamedBackAndForth) {
  constexpr int kDirs = 40;
  TempDir tmp;
  char name[32];
  for (int d = 0; d < kDirs; ++d) {
    for (int f = 0; f < 8; ++f) {
      std::snprintf(name, sizeof name, "t/d%02d/s/f%d.so", d, f);
      WriteFile(tmp.Sub(name), name);
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> renames{0};
  std::thread renamer([&] {
    const int t = ::open(tmp.Sub("t").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char from[16], to[16];
    for (unsigned i = 0; !stop.load(); ++i) {
      std::snprintf(from, sizeof from, "d%02u", i % kDirs);
      std::snprintf(to, sizeof to, "d%02u.x", i % kDirs);
      if (::renameat(t, from, t, to) == 0 && ::renameat(t, to, t, from) == 0) renames.fetch_add(1);
    }
    ::close(t);
  });
  const StopAndJoin joined{&stop, &renamer};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int scans = 0, passed_over = 0;
  while (std::chrono::steady_clock::now() < until || scans < 5) {
    SCOPED_TRACE("scan " + std::to_string(scans));
    ++scans;
    RunResult r = Tessary({"-path", "t"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Echo("t"));
    // Directories and the files in them vanish here, named as they were
    // listed; the closing line counts each kind.
    std::istringstream lines(r.err);
    size_t files = 0, dirs = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" skipped: ") == std::string::npos) continue;
      EXPECT_NE(line.find("skipped: open t/d"), std::string::npos) << line;
      const size_t colon = line.find(": no such file or directory");
      ASSERT_NE(colon, std::string::npos) << line;
      ++(line.compare(colon - 3, 3, ".so") == 0 ? files : dirs);
    }
    if (files + dirs == 0) {
      EXPECT_EQ(r.err, kStart + kDone);
      continue;
    }
    if (dirs) ++passed_over;
    const auto count = [](size_t n, const std::string& one, const std::string& many) {
      return n == 1 ? "1 " + one : std::to_string(n) + " " + many;
    };
    std::string summary = files ? count(files, "file", "files") : "";
    if (files && dirs) summary += " and ";
    if (dirs) summary += count(dirs, "directory", "directories");
    summary += files + dirs == 1 ? " could not be read and is not in the report.\n"
                                 : " could not be read and are not in the report.\n";
    EXPECT_NE(r.err.find("<time> " + summary + kDone), std::string::npos) << r.err;
  }
  EXPECT_GT(renames.load(), 100u) << "the renames did not keep up with the scans";
  std::printf("%d scans, %d passed a directory over, %llu renames\n", scans, passed_over,
              static_cast<unsigned long long>(renames.load()));
}

// On a file system that does not record the type of directory entries, each
// is asked for without following a link: the same files are listed, links
// and ignored names left out, as where types are recorded.
TEST(FaultHostileNames, EntriesOfUnrecordedTypeAreAskedFor) {
#ifndef TESSARY_UNKNOWN_TYPES
  GTEST_SKIP() << "the directory-type shim is not built with sanitizers";
#else
  TempDir tmp;
  for (const char* f : {"t/a.so", "t/d/b", "t/d/e/c.bin", "t/.git/x.so", "t/sub/.git", "t/sub/z.so",
                        "outside/o.so"}) {
    WriteFile(tmp.Sub(f), kElf + f);
    SetMtime(tmp.Sub(f));
  }
  ASSERT_EQ(::symlink("../outside", tmp.Sub("t/d/to_dir").c_str()), 0);
  ASSERT_EQ(::symlink("../outside/o.so", tmp.Sub("t/d/to_file.so").c_str()), 0);
  ASSERT_EQ(::mkfifo(tmp.Sub("t/pipe.so").c_str(), 0644), 0);
  const std::string want =
      DetailedReport({{"a.so", GitHashObject(tmp.Sub("t/a.so"))},
                      {"d/b", GitHashObject(tmp.Sub("t/d/b"))},
                      {"d/e/c.bin", GitHashObject(tmp.Sub("t/d/e/c.bin"))},
                      {"sub/z.so", GitHashObject(tmp.Sub("t/sub/z.so"))}});
  const std::string mark = tmp.Sub("shim-was-used");
  RunResult r = Tessary({"-path", "t", "-brief=false"}, tmp.path(),
                        {"env", std::string("LD_PRELOAD=") + TESSARY_UNKNOWN_TYPES,
                         "TESSARY_UNKNOWN_TYPES_MARK=" + mark});
  EXPECT_EQ(r.err, kStart + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(tmp.Sub(kReport)), want);
  EXPECT_TRUE(Exists(mark)) << "no entry's type was hidden";
#endif
}

// ---------------------------------------------------------------------------
// Files that change while they are fingerprinted.

// Writes `size` bytes of varied data (a block of a simple generator, each
// copy stamped with its number) to `path`.
void WriteBigFile(const std::string& path, uint64_t size) {
  constexpr size_t kBlock = 1 << 20;
  std::string block(kBlock, '\0');
  uint64_t x = 88172645463325252u;
  for (char& c : block) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  fs::create_directories(fs::path(path).parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  for (uint64_t done = 0, n = 0; done < size; done += kBlock, ++n) {
    std::memcpy(block.data(), &n, sizeof n);
    const size_t len = static_cast<size_t>(std::min<uint64_t>(kBlock, size - done));
    ASSERT_EQ(::write(fd, block.data(), len), static_cast<ssize_t>(len)) << path;
  }
  ::close(fd);
  SetMtime(path);
}

void PatchAt(int fd, off_t offset, char c) {
  ASSERT_EQ(::pwrite(fd, &c, 1, offset), 1) << std::strerror(errno);
}

// The log of a scan that passed over t/big.bin, which kept changing.
const std::string kStillChanging =
    "<time> skipped: read t/big.bin: file changed while being read\n"
    "<time> 1 file could not be read and is not in the report.\n";

// Its owner appends to one file over and over: every scan passes over it
// when it cannot be read whole, and reports the rest.
TEST(FaultChangingFile, AFileAppendedToInALoopDoesNotStopTheScan) {
  TempDir dir;
  WriteFile(dir.Sub("t/a.so"), "library a");
  WriteFile(dir.Sub("t/big.bin"), std::string(1 << 20, 'g'));
  WriteFile(dir.Sub("t/c.so"), "library c");
  const std::string a = GitHashObject(dir.Sub("t/a.so"));
  const std::string c = GitHashObject(dir.Sub("t/c.so"));
  const int fd = ::open(dir.Sub("t/big.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load(std::memory_order_relaxed) && ::write(fd, "x", 1) == 1) {
    }
  });
  int passed_over = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const RunResult r = Tessary({"-path", "t", "-jobs", round % 2 ? "1" : "8000"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = ReadFile(dir.Sub(kReport));
    if (r.err == kStart + kStillChanging + kDone) {
      ++passed_over;
      EXPECT_EQ(report, BriefReport({a, c}));
    } else {
      EXPECT_EQ(r.err, kStart + kDone);
      EXPECT_EQ(report.find(a) != std::string::npos && report.find(c) != std::string::npos, true);
    }
  }
  stop = true;
  writer.join();
  ::close(fd);
  EXPECT_GE(passed_over, 5);
}

TEST(FaultChangingFile, KeepsChangingDuringTheScan) {
  constexpr uint64_t kSize = 512 << 20;
  TempDir dir(kSize);
  WriteBigFile(dir.Sub("t/big.bin"), kSize);
  WriteFile(dir.Sub(kReport), kEarlier);
  const int fd = ::open(dir.Sub("t/big.bin").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  // Rewrites the first and the last byte over and over: every read of the
  // file overlaps several changes.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n) {
      const char c = static_cast<char>('a' + n % 26);
      if (::pwrite(fd, &c, 1, 0) != 1 || ::pwrite(fd, &c, 1, kSize - 1) != 1) break;
    }
  });
  RunResult r = Tessary({"-path", "t"}, dir.path());
  stop = true;
  writer.join();
  ::close(fd);
  // Passed over and said so; the report is written without it.
  EXPECT_EQ(r.out, Echo("t"));
  EXPECT_EQ(r.err, kStart + kStillChanging + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir.Sub(kReport)), BriefReport({}));
  EXPECT_EQ(ListDir(dir.path()), (Strings{kReport, "t"}));
}

bool Exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Finish, with the log times masked.
RunResult FinishMasked(Child* c, const std::function<void(pid_t)>& before_reaping) {
  RunResult r = Finish(c, before_reaping);
  r.err = MaskLogTimes(r.err);
  return r;
}

// The read position of the child's descriptor for the file `ino` on `dev`,
// or -1 when it has none open.
int64_t ReadPosition(pid_t pid, dev_t dev, ino_t ino) {
  const std::string proc = "/proc/" + std::to_string(pid);
  int64_t pos = -1;
  if (DIR* d = ::opendir((proc + "/fd").c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      struct stat st;
      if (e->d_name[0] == '.' || ::stat((proc + "/fd/" + e->d_name).c_str(), &st) != 0) continue;
      if (st.st_dev != dev || st.st_ino != ino) continue;
      std::ifstream info(proc + "/fdinfo/" + e->d_name);
      std::string key;
      if (info >> key >> pos && key == "pos:") break;
      pos = -1;
    }
    ::closedir(d);
  }
  return pos;
}

// The lowest offset of the file `ino` on `dev` that the process `pid` has
// mapped, or -1 when it maps none of it. A line of maps reads
// "START-END PERMS OFFSET MAJOR:MINOR INODE PATH".
int64_t MappedFrom(pid_t pid, dev_t dev, ino_t ino) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int64_t from = -1;
  for (std::string line; std::getline(maps, line);) {
    unsigned long long start = 0, end = 0, offset = 0, inode = 0;
    unsigned major = 0, minor = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu", &start, &end, perms, &offset,
                    &major, &minor, &inode) != 7 ||
        inode != ino || makedev(major, minor) != dev) {
      continue;
    }
    if (from < 0 || static_cast<int64_t>(offset) < from) from = static_cast<int64_t>(offset);
  }
  return from;
}

// Whether reads of `path` can tell, without waiting, that the page cache
// holds a part of it: what tessary asks before it hashes a part of a big
// file from a mapping.
bool TellsWhatIsCached(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char c;
  struct iovec v {&c, 1};
  const bool ok = ::preadv2(fd, &v, 1, 0, RWF_NOWAIT) >= 0 || errno != EOPNOTSUPP;
  ::close(fd);
  return ok;
}

// Starts the binary on `dir`/t, stops it while it is in the middle of its
// first read of `file` and calls `change` on it there with the process id,
// then lets it go on.
// Returns false when the read was not caught in the middle (the caller tries
// again).
bool ChangeWhileReading(const std::string& dir, const std::string& file, const Strings& args,
                        const std::function<void(pid_t)>& change,
                        const std::function<void(pid_t)>& before_reaping, RunResult* r) {
  struct stat st;
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  Child child = tessary::testing::Spawn(Concat({TessaryBinary()}, args), dir);
  if (child.pid < 0) return true;
  bool caught = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!Exited(child.pid)) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the binary is still running; killed";
      ::kill(child.pid, SIGKILL);
      break;
    }
    const int64_t pos = ReadPosition(child.pid, st.st_dev, st.st_ino);
    if (pos <= 0 || pos >= st.st_size) {
      std::this_thread::yield();
      continue;
    }
    ::kill(child.pid, SIGSTOP);
    int wstatus = 0;
    if (::waitpid(child.pid, &wstatus, WUNTRACED) != child.pid || !WIFSTOPPED(wstatus)) break;
    const int64_t stopped_at = ReadPosition(child.pid, st.st_dev, st.st_ino);
    caught = stopped_at > 0 && stopped_at < st.st_size;
    if (caught) change(child.pid);
    ::kill(child.pid, SIGCONT);
    break;
  }
  *r = FinishMasked(&child, before_reaping);
  return caught;
}

struct ChangeCase {
  const char* name;
  std::function<void(int fd, off_t size)> change;
};

TEST(FaultChangingFile, ChangedOnceGivesTheIdOfTheLastState) {
  constexpr off_t kSize = 128 << 20;
  const std::vector<ChangeCase> cases = {
      // Both ends: a read that went on would mix the old start with the new end.
      {"rewrite_both_ends",
       [](int fd, off_t size) { PatchAt(fd, 0, 'A'), PatchAt(fd, size - 1, 'Z'); }},
      {"append", [](int fd, off_t size) { PatchAt(fd, size, '+'), PatchAt(fd, size + 4097, '+'); }},
      {"truncate", [](int fd, off_t size) { ASSERT_EQ(::ftruncate(fd, size / 2 + 5), 0); }},
      {"rewrite_start_same_bytes",
       [](int fd, off_t) {
         char c;
         ASSERT_EQ(::pread(fd, &c, 1, 0), 1);
         PatchAt(fd, 0, c);
       }},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(kSize);
    const std::string file = dir.Sub("t/big.bin");
    WriteBigFile(file, kSize);
    WriteFile(dir.Sub("t/a.so"), "a");
    RunResult r;
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      caught = ChangeWhileReading(
          dir.path(), file, {"-path", "t"},
          [&](pid_t) {
            const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            c.change(fd, kSize);
            ::close(fd);
          },
          {}, &r);
    }
    ASSERT_TRUE(caught) << "the read of big.bin was never caught in the middle";
    EXPECT_EQ(r.out, Echo("t"));
    EXPECT_EQ(MaskLogTimes(r.err), kStart + kDone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir.Sub(kReport)),
              BriefReport({GitHashObject(dir.Sub("t/a.so")), GitHashObject(file)}));
  }
}

// A big file cut short while it is hashed, again and again: the run ends as
// for any change, with the id of the file as it is now or the abort for a
// file that keeps changing, and never otherwise. A file this big is hashed
// from a mapping where the page cache holds it, and touching a mapped page
// past the new end raises SIGBUS, which would kill a reader that did not
// expect it; so the file is on a disk-backed file system (tmpfs cannot tell
// what it holds, and is read), and enough rounds must cut it while the
// child maps the part past the cut.
TEST(FaultChangingFile, TruncatedWhileHashedNeverKillsTheRun) {
  constexpr off_t kSize = 96 << 20;
  TempDir dir;
  const std::string file = dir.Sub("t/big.bin");
  WriteBigFile(file, kSize);
  if (!TellsWhatIsCached(file)) {
    GTEST_SKIP() << dir.path()
                 << " cannot tell what the page cache holds; big files there are read";
  }
  int caught = 0;
  int cut_while_mapped = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteBigFile(file, kSize);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const off_t cut = round % 3 == 0 ? 0 : (round % 3 == 1 ? kSize / 3 : kSize - 4097);
    RunResult r;
    caught += ChangeWhileReading(
        dir.path(), file, {"-path", "t"},
        [&](pid_t pid) {
          const int64_t mapped = MappedFrom(pid, st.st_dev, st.st_ino);
          if (mapped >= 0 && mapped + 4096 > cut) ++cut_while_mapped;
          ASSERT_EQ(::truncate(file.c_str(), cut), 0);
        },
        {}, &r);
    ASSERT_EQ(r.status, 0) << r.err;
    if (r.err == kStart + kDone) {
      EXPECT_EQ(ReadFile(dir.Sub(kReport)), BriefReport({GitHashObject(file)}));
    } else {
      EXPECT_EQ(r.err, kStart + kStillChanging + kDone);
      EXPECT_EQ(ReadFile(dir.Sub(kReport)), BriefReport({}));
    }
  }
  EXPECT_GE(caught, 6) << "too few reads were caught in the middle";
  EXPECT_GE(cut_while_mapped, 2) << "too few cuts came while the file was mapped past them";
}

// The bytes the process `pid` has read so far, from /proc/PID/io.
int64_t BytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

TEST(FaultChangingFile, GrowingFileIsReadNoFurtherThanItsSize) {
  constexpr off_t kSize = 128 << 20;
  constexpr off_t kGrowth = 64 << 20;
  TempDir dir(kSize + kGrowth);
  const std::string file = dir.Sub("t/big.bin");
  WriteBigFile(file, kSize);
  RunResult r;
  int64_t read_bytes = -1;
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    caught = ChangeWhileReading(
        dir.path(), file, {"-path", "t"},
        [&](pid_t) {
          const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          ASSERT_GE(fd, 0);
          const std::string chunk(1 << 20, 'g');
          for (off_t n = 0; n < kGrowth; n += 1 << 20) {
            ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
          }
          ::close(fd);
        },
        [&](pid_t pid) { read_bytes = BytesRead(pid); }, &r);
  }
  ASSERT_TRUE(caught) << "the read of big.bin was never caught in the middle";
  EXPECT_EQ(r.err, kStart + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir.Sub(kReport)), BriefReport({GitHashObject(file)}));
  // The first read stops at the old size, the second reads the grown file;
  // a few megabytes are left for what else the process reads.
  EXPECT_LE(read_bytes, kSize + (kSize + kGrowth) + (8 << 20));
}

// ---------------------------------------------------------------------------
// Trees deeper than a path can name.

// Makes `levels` nested directories `dir` in the directory `root`, with a
// file `name` holding `content` in the deepest. Plain calls cannot name the
// deep levels, so each is reached from its parent.
void MakeChain(const std::string& root, int levels, const char* name, const std::string& content,
               const std::string& dir = "d") {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << root;
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(fd, dir.c_str(), 0755), 0) << "level " << i << ": " << std::strerror(errno);
    const int next = ::openat(fd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << "level " << i;
    fd = next;
  }
  const int f = ::openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::close(fd);
  ASSERT_GE(f, 0);
  ASSERT_EQ(::write(f, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
  ASSERT_EQ(::futimens(f, times), 0);
  ::close(f);
}

// Removes what MakeChain made.
void RemoveChain(const std::string& root, int levels, const char* name,
                 const std::string& dir = "d") {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << root;
  for (int i = 0; i < levels; ++i) {
    const int next = ::openat(fd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << "level " << i;
    fd = next;
  }
  ::unlinkat(fd, name, 0);
  for (int i = 0; i < levels; ++i) {
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(up, 0);
    ASSERT_EQ(::unlinkat(up, dir.c_str(), AT_REMOVEDIR), 0) << std::strerror(errno);
    fd = up;
  }
  ::close(fd);
}

// Paths longer than a path may be, by depth or by long names, are listed and
// fingerprinted like any other, also under a low limit on open files.
TEST(FaultDeepTree, PathsPastTheSystemLimit) {
  struct Case {
    int levels;
    std::string dir;
  };
  const std::string long_name(255, 'n');
  const std::vector<Case> cases = {{2100, "d"}, {3000, "d"}, {16, long_name}, {40, long_name}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + " levels of " + std::to_string(c.dir.size()));
    TempDir tmp;
    WriteFile(tmp.Sub("t/a.so"), "shallow");
    SetMtime(tmp.Sub("t/a.so"));
    WriteFile(tmp.Sub("t/z.so"), "after the deep directory");
    SetMtime(tmp.Sub("t/z.so"));
    WriteFile(tmp.Sub("same-as-deep"), kElf + "deep");
    MakeChain(tmp.Sub("t"), c.levels, "x", kElf + "deep", c.dir);
    std::string deep_dir;
    for (int i = 0; i < c.levels; ++i) deep_dir += (i ? "/" : "") + c.dir;
    ASSERT_GT(deep_dir.size() + 4, size_t{4096}) << "the deep path fits in a path";
    const std::string want =
        DetailedReport({{"a.so", GitHashObject(tmp.Sub("t/a.so"))},
                        {deep_dir + "/x", GitHashObject(tmp.Sub("same-as-deep"))},
                        {"z.so", GitHashObject(tmp.Sub("t/z.so"))}});
    for (const Strings& prefix : {Strings{}, Strings{"prlimit", "--nofile=64", "--"}}) {
      SCOPED_TRACE(prefix.empty() ? "no limit" : "at most 64 open files");
      RunResult r = Tessary({"-path", "t", "-brief=false"}, tmp.path(), prefix);
      EXPECT_EQ(r.out, Echo("t", "", false));
      EXPECT_EQ(r.err, kStart + kDone);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(ReadFile(tmp.Sub(kReport)), want);
    }
    RemoveChain(tmp.Sub("t"), c.levels, "x", c.dir);
  }
}

// A directory made in the open directory `at`, opened; -1 on failure.
int MakeDirAt(int at, const std::string& name) {
  if (::mkdirat(at, name.c_str(), 0755) != 0) return -1;
  return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A file of `content` made in the open directory `at`, with the time kMtime.
void MakeFileAt(int at, const char* name, const std::string& content) {
  const int f = ::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(f, 0) << name << ": " << std::strerror(errno);
  ASSERT_EQ(::write(f, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
  ASSERT_EQ(::futimens(f, times), 0);
  ::close(f);
}

// Scans the tree t of `tmp` into a detailed report, which must hold
// `entries` entries, and again under each limit on open files of `limits`:
// each must end well with the same report.
void ScanUnderFileLimits(const TempDir& tmp, size_t entries,
                         std::initializer_list<const char*> limits) {
  RunResult normal = Tessary({"-path", "t", "-brief=false", "-out_path", "normal"}, tmp.path());
  ASSERT_EQ(normal.status, 0) << normal.err;
  const std::string want = ReadFile(tmp.Sub("normal/" + kReport));
  size_t found = 0;
  for (size_t at = want.find("\"hashcode\""); at != std::string::npos;
       at = want.find("\"hashcode\"", at + 1)) {
    ++found;
  }
  ASSERT_EQ(found, entries);
  for (const char* limit : limits) {
    SCOPED_TRACE(std::string("open files ") + limit);
    const std::string out = std::string("limit") + limit;
    RunResult r = Tessary({"-path", "t", "-brief=false", "-out_path", out}, tmp.path(),
                          {"prlimit", std::string("--nofile=") + limit, "--"});
    EXPECT_EQ(r.out, Echo("t", out, false));
    EXPECT_EQ(r.err, kStart + kDone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(tmp.Sub(out + "/" + kReport)), want);
  }
}

// Many branches side by side, each deep enough below the one before to
// have its own directories opened below it, twice over: the descriptors
// held stay few whatever the number of branches, and the report is the
// same under a low limit on open files as without one.
TEST(FaultDeepTree, ManyDeepBranchesUnderALowLimit) {
  constexpr int kBranches = 120;
  TempDir tmp;
  int at = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  // Two levels of branches: kBranches below a deep directory, each with a
  // few below it deeper again.
  const auto chain = [&](int from, int levels, char c) {
    int fd = from;
    for (int i = 0; i < levels; ++i) {
      const int next = MakeDirAt(fd, std::string(250, c) + std::to_string(i));
      if (fd != from) ::close(fd);
      if (next < 0) return -1;
      fd = next;
    }
    return fd;
  };
  const int t = MakeDirAt(at, "t");
  ASSERT_GE(t, 0);
  ::close(at);
  MakeFileAt(t, "a.so", "shallow");
  const int top = chain(t, 8, 'n');
  ASSERT_GE(top, 0);
  char name[128];
  for (int b = 0; b < kBranches; ++b) {
    std::snprintf(name, sizeof name, "b%03d%s", b, std::string(60, 'x').c_str());
    const int branch = MakeDirAt(top, name);
    ASSERT_GE(branch, 0);
    MakeFileAt(branch, "lib.so", "branch " + std::to_string(b));
    const int below = MakeDirAt(branch, "c");
    ASSERT_GE(below, 0);
    MakeFileAt(below, "lib.so", "below " + std::to_string(b));
    if (b % 10 == 0) {
      // Deeper again: a chain from the branch, and branches below it.
      const int deeper = chain(below, 8, 'm');
      ASSERT_GE(deeper, 0);
      for (int k = 0; k < 4; ++k) {
        std::snprintf(name, sizeof name, "e%d%s", k, std::string(60, 'y').c_str());
        const int leaf = MakeDirAt(deeper, name);
        ASSERT_GE(leaf, 0);
        MakeFileAt(leaf, "lib.so", "deeper " + std::to_string(b) + " " + std::to_string(k));
        ::close(leaf);
      }
      ::close(deeper);
    }
    ::close(below);
    ::close(branch);
  }
  ::close(top);
  MakeFileAt(t, "z.so", "last");
  ::close(t);

  ScanUnderFileLimits(tmp, size_t{2 + 2 * kBranches + 4 * (kBranches / 10)}, {"64", "32"});
  if (HasFatalFailure()) return;
  // The tree is too deep for the removal of a TempDir by path.
  ASSERT_EQ(testing::Run({"rm", "-rf", tmp.Sub("t")}).status, 0);
}

// ---------------------------------------------------------------------------
// A low limit on open files.

TEST(FaultFileLimit, EveryBinaryIsReportedUnderALowLimit) {
  TempDir tmp;
  size_t selected = 0;
  char name[64];
  for (int i = 0; i < 400; ++i) {
    std::string content = std::string(i % 3 == 0 ? "\x7f" "ELF" : "lib\0", 4) + std::to_string(i);
    const char* format[] = {"t/d%02d/f%03d", "t/d%02d/f%03d.so", "t/d%02d/e%d/f%03d.bin",
                            "t/d%02d/f%03d.conf"};  // the last black-listed
    if (i % 4 == 2) {
      std::snprintf(name, sizeof name, format[2], i % 16, i % 5, i);
    } else {
      std::snprintf(name, sizeof name, format[i % 4], i % 16, i);
    }
    if (i % 4 != 3) ++selected;
    if (i % 50 == 7) content.append(5 << 20, 'L');  // large enough to wait to be hashed
    WriteFile(tmp.Sub(name), content);
  }
  ScanUnderFileLimits(tmp, selected, {"64", "100", "24"});
}

// ---------------------------------------------------------------------------
// Memory that runs out.

TEST(FaultMemory, FailedAllocationInAWorkerEndsWithAPanic) {
#ifndef TESSARY_FAIL_ALLOC
  GTEST_SKIP() << "the allocation shim is not built with sanitizers";
#else
  TempDir tmp;
  WriteFile(tmp.Sub("t/x.so"), "x");
  WriteFile(tmp.Sub(kReport), kEarlier);
  // A worker's chunk buffer, allocated when it hashes its first file.
  const std::string chunk = std::to_string(256 << 10);
  const Strings env = {"env", std::string("LD_PRELOAD=") + TESSARY_FAIL_ALLOC,
                       "TESSARY_FAIL_ALLOC_SIZE=" + chunk};
  RunResult r = Tessary({"-path", "t", "-jobs", "1"}, tmp.path(), env);
  EXPECT_EQ(r.out, testing::Echo("t", "", 1));
  EXPECT_EQ(r.err, kStart + "panic: out of memory\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadFile(tmp.Sub(kReport)), kEarlier);
  EXPECT_EQ(ListDir(tmp.path()), (Strings{kReport, "t"}));
  // The same with a size nothing asks for: the shim itself changes nothing.
  r = Tessary({"-path", "t"}, tmp.path(), {"env", std::string("LD_PRELOAD=") + TESSARY_FAIL_ALLOC,
                                           "TESSARY_FAIL_ALLOC_SIZE=12345"});
  EXPECT_EQ(r.err, kStart + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(tmp.Sub(kReport)), BriefReport({GitHashObject(tmp.Sub("t/x.so"))}));
#endif
}

// ---------------------------------------------------------------------------
// Where the report's temporary file is made, and how it is put on disk.

// A watch on directories for the names made, removed and renamed in them.
class DirWatch {
 public:
  DirWatch() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(fd_, 0) << "inotify_init1: " << std::strerror(errno);
  }
  ~DirWatch() { ::close(fd_); }
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // Watches `dir`, whose events are told by `label`.
  void Add(const std::string& dir, const std::string& label) {
    const int wd = ::inotify_add_watch(fd_, dir.c_str(),
                                       IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
    ASSERT_GE(wd, 0) << dir << ": " << std::strerror(errno);
    labels_.push_back({wd, label});
  }

  int fd() const { return fd_; }

  // The events that have come, one "LABEL EVENT NAME" each, in order; none
  // when nothing has come.
  Strings Read() {
    Strings events;
    alignas(struct inotify_event) char buf[64 << 10];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        std::string label = "?";
        for (const auto& [wd, l] : labels_) {
          if (wd == e->wd) label = l;
        }
        const char* what = (e->mask & IN_CREATE)       ? "create"
                           : (e->mask & IN_DELETE)     ? "delete"
                           : (e->mask & IN_MOVED_FROM) ? "moved_from"
                           : (e->mask & IN_MOVED_TO)   ? "moved_to"
                                                       : "other";
        events.push_back(label + " " + what + " " + (e->len ? e->name : ""));
        at += static_cast<ssize_t>(sizeof *e + e->len);
      }
    }
    return events;
  }

 private:
  int fd_;
  std::vector<std::pair<int, std::string>> labels_;
};

// The temporary report is made in the report's directory, wherever the run
// starts, and renamed from there over the report.
TEST(FaultReportFile, TemporaryIsMadeBesideTheReport) {
  struct Case {
    std::string out_path;  // relative to "work", or absolute below the test's directory
    bool earlier;          // an earlier report is there
  };
  const std::vector<Case> cases = {
      {"../out", false}, {"../out", true}, {"", true}, {"sub/out", false}, {"/out", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("out_path '" + c.out_path + "'" + (c.earlier ? ", earlier report" : ""));
    TempDir tmp;
    WriteFile(tmp.Sub("t/x.so"), "x");
    ASSERT_TRUE(fs::create_directory(tmp.Sub("work")));
    const bool absolute = !c.out_path.empty() && c.out_path[0] == '/';
    const std::string out_path = absolute ? tmp.path() + c.out_path : c.out_path;
    const std::string dir =
        c.out_path.empty() ? tmp.Sub("work") : (fs::path(tmp.Sub("work")) / out_path).string();
    ASSERT_TRUE(fs::create_directories(dir) || fs::is_directory(dir)) << dir;
    if (c.earlier) WriteFile(dir + "/" + kReport, kEarlier);
    DirWatch watch;
    watch.Add(dir, "out");
    if (!c.out_path.empty()) watch.Add(tmp.Sub("work"), "work");
    Strings args = {"-path", "../t"};
    if (!out_path.empty()) args = Concat(args, {"-out_path", out_path});

    RunResult r = Tessary(args, tmp.Sub("work"));
    EXPECT_EQ(r.out, Echo("../t", out_path));
    EXPECT_EQ(r.err, kStart + kDone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir + "/" + kReport), BriefReport({GitHashObject(tmp.Sub("t/x.so"))}));
    EXPECT_EQ(ListDir(dir), Strings{kReport});
    Strings events = watch.Read();
    ASSERT_EQ(events.size(), 3u) << ::testing::PrintToString(events);
    const std::string temp = events[0].substr(events[0].rfind(' ') + 1);
    EXPECT_TRUE(temp.size() > kReport.size() + 2 && temp.rfind("." + kReport + ".", 0) == 0 &&
                temp.substr(temp.size() - 4) == ".tmp")
        << temp;
    EXPECT_EQ(events, (Strings{"out create " + temp, "out moved_from " + temp,
                               "out moved_to " + kReport}));
  }
}

// The temporary report's data is put on disk before it is renamed over the
// report, so that a crash cannot leave an empty report where a good one was.
TEST(FaultReportFile, TemporaryIsSyncedBeforeItIsRenamed) {
#ifndef TESSARY_TRACE_SYNC
  GTEST_SKIP() << "the sync tracer is not built with sanitizers";
#else
  struct Case {
    std::string out_path;
    bool earlier;  // an earlier report is there
  };
  const std::vector<Case> cases = {{"", false}, {"", true}, {"out", false}, {"out", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("out_path '" + c.out_path + "'" + (c.earlier ? ", earlier report" : ""));
    TempDir tmp;
    TempDir logs;
    WriteFile(tmp.Sub("t/x.so"), "x");
    // The tracer names files by their paths without links.
    const std::string dir = fs::canonical(tmp.path()) / c.out_path;
    const std::string report = (fs::path(dir) / kReport).lexically_normal();
    if (c.earlier) WriteFile(report, kEarlier);
    Strings args = {"-path", "t"};
    if (!c.out_path.empty()) args = Concat(args, {"-out_path", c.out_path});
    const std::string log = logs.Sub("sync.log");

    RunResult r = Tessary(args, tmp.path(), {"env", std::string("LD_PRELOAD=") + TESSARY_TRACE_SYNC,
                                             "TESSARY_TRACE_SYNC_LOG=" + log});
    EXPECT_EQ(r.out, Echo("t", c.out_path));
    EXPECT_EQ(r.err, kStart + kDone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(report), BriefReport({GitHashObject(tmp.Sub("t/x.so"))}));
    Strings lines;
    std::istringstream text(Exists(log) ? ReadFile(log) : "");
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // The one rename over the report, from a temporary file beside it that
    // was synced before.
    std::vector<size_t> renames;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("rename ", 0) == 0 && lines[i].size() > report.size() &&
          lines[i].substr(lines[i].size() - report.size() - 1) == " " + report) {
        renames.push_back(i);
      }
    }
    ASSERT_EQ(renames.size(), 1u) << ::testing::PrintToString(lines);
    const std::string& rename = lines[renames[0]];
    const std::string temp =
        rename.substr(std::string("rename ").size(), rename.size() - report.size() - 8);
    EXPECT_EQ(fs::path(temp).parent_path(), fs::path(report).parent_path()) << rename;
    const auto before = lines.begin() + static_cast<std::ptrdiff_t>(renames[0]);
    EXPECT_TRUE(std::find(lines.begin(), before, "fdatasync " + temp) != before ||
                std::find(lines.begin(), before, "fsync " + temp) != before)
        << ::testing::PrintToString(lines);
  }
#endif
}

// ---------------------------------------------------------------------------
// Signals that end a run while the report is written.

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Gives SIGINT, SIGTERM and SIGHUP the action `action` and unblocks them
// while it lives, so that a child started meanwhile begins with them so: an
// ignored signal and the signal mask are kept across exec.
class ChildSignals {
 public:
  explicit ChildSignals(void (*action)(int)) {
    sigset_t set;
    sigemptyset(&set);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      old_[i] = std::signal(kEndingSignals[i], action);
      sigaddset(&set, kEndingSignals[i]);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &set, &old_mask_);
  }
  ~ChildSignals() {
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) std::signal(kEndingSignals[i], old_[i]);
  }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;

 private:
  void (*old_[std::size(kEndingSignals)])(int);
  sigset_t old_mask_;
};

// Makes `count` one-byte selected files below `root`, with paths long enough
// that their detailed report takes about 250 bytes an entry and a while to
// write.
void MakeManyBinaries(const std::string& root, int count) {
  constexpr int kPerDir = 1000;
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0) << root;
  for (int d = 0; d * kPerDir < count; ++d) {
    const std::string dir = root + "/a_directory_whose_name_makes_every_entry_longer_" +
                            std::to_string(d);
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
    for (int i = d * kPerDir; i < std::min(count, (d + 1) * kPerDir); ++i) {
      const std::string file = dir + "/a_shared_library_among_many_" + std::to_string(i) + ".so";
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << file << ": " << std::strerror(errno);
      ASSERT_EQ(::write(fd, "x", 1), 1);
      ::close(fd);
    }
  }
}

struct SignalledRun {
  RunResult result;
  int killed_by = 0;  // the signal that ended the run, if one did
  // The signal was sent while the temporary file was still there, so before
  // the report was renamed into place.
  bool sent_in_time = false;
};

// Runs the binary with `args` in `cwd` and sends it `sig` as soon as a file
// other than the report appears in `out_dir`.
SignalledRun SignalWhenTemporaryAppears(const std::string& cwd, const Strings& args,
                                        const std::string& out_dir, int sig) {
  SignalledRun run;
  DirWatch watch;
  watch.Add(out_dir, "out");
  Child child = Spawn(Concat({TessaryBinary()}, args), cwd);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  for (bool sent = false; !sent && child.pid >= 0 && !Exited(child.pid);) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the binary is still running; killed";
      ::kill(child.pid, SIGKILL);
      break;
    }
    struct pollfd p = {watch.fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    for (const std::string& e : watch.Read()) {
      const std::string name = e.substr(e.rfind(' ') + 1);
      if (sent || e.rfind("out create ", 0) != 0 || name == kReport) continue;
      ::kill(child.pid, sig);
      sent = true;
      run.sent_in_time = Exists(out_dir + "/" + name);
    }
  }
  run.result = FinishMasked(&child, [&](pid_t pid) {
    // Told apart from an exit with status 128 + sig.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0 &&
        info.si_code == CLD_KILLED) {
      run.killed_by = info.si_status;
    }
  });
  return run;
}

// A tree whose detailed report is big, and that report, made once for the
// tests that signal a run while it writes it.
class FaultSignal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir;
    MakeManyBinaries(tmp_->Sub("t"), 40000);
    RunResult r = Tessary({"-path", "t", "-brief=false", "-out_path", "whole"}, tmp_->path());
    EXPECT_EQ(r.status, 0) << r.err;
    report_ = new std::string(ReadFile(tmp_->Sub("whole/" + kReport)));
  }
  static void TearDownTestSuite() {
    delete report_;
    delete tmp_;
  }

  // Runs the binary on the tree and sends it `sig` when the temporary report
  // appears; `earlier`: an earlier report is there to be replaced.
  static SignalledRun Signalled(int sig, bool earlier) {
    const std::string out = tmp_->Sub("out");
    std::error_code ec;
    fs::remove_all(out, ec);
    EXPECT_TRUE(fs::create_directory(out)) << out;
    if (earlier) WriteFile(out + "/" + kReport, kEarlier);
    return SignalWhenTemporaryAppears(tmp_->path(), kArgs, out, sig);
  }

  // Expects the output directory to hold just the report, the one a run
  // that is not stopped writes.
  static void ExpectWholeReport() {
    const Strings names = ListDir(tmp_->Sub("out"));
    EXPECT_EQ(names, Strings{kReport});
    if (names != Strings{kReport}) return;
    const std::string got = ReadFile(tmp_->Sub("out/" + kReport));
    EXPECT_TRUE(got == *report_) << "a report of " << got.size() << " bytes, not the "
                                 << report_->size() << " of a whole run";
  }

  static inline const Strings kArgs = {"-path", "t", "-brief=false", "-out_path", "out"};
  static inline TempDir* tmp_ = nullptr;
  static inline std::string* report_ = nullptr;
};

TEST_F(FaultSignal, EndingSignalLeavesNoTemporaryFileBehind) {
  ASSERT_GT(report_->size(), 8u << 20);
  ChildSignals defaults(SIG_DFL);
  for (const int sig : kEndingSignals) {
    SCOPED_TRACE(sigabbrev_np(sig));
    // The runs ended before the report was renamed, without and with an
    // earlier report.
    int caught[2] = {0, 0};
    for (int attempt = 0; attempt < 16 && (caught[0] < 2 || caught[1] < 2); ++attempt) {
      const bool earlier = attempt % 2 == 1;
      SCOPED_TRACE("attempt " + std::to_string(attempt) + (earlier ? ", earlier report" : ""));
      const SignalledRun run = Signalled(sig, earlier);
      const RunResult& r = run.result;
      EXPECT_EQ(r.out, Echo("t", "out", false));
      const Strings names = ListDir(tmp_->Sub("out"));
      if (run.killed_by == sig && r.err == kStart &&
          names == (earlier ? Strings{kReport} : Strings{}) &&
          (!earlier || ReadFile(tmp_->Sub("out/" + kReport)) == kEarlier)) {
        ++caught[earlier];
        continue;
      }
      // Otherwise the signal came too late to stop the report: it is whole,
      // and the run ended by the signal or before it came.
      if (run.killed_by == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, kStart + kDone);
      } else {
        EXPECT_EQ(run.killed_by, sig) << r.err;
        EXPECT_TRUE(r.err == kStart || r.err == kStart + kDone) << r.err;
      }
      ExpectWholeReport();
    }
    EXPECT_GE(caught[0], 2) << "too few runs without an earlier report were stopped in time";
    EXPECT_GE(caught[1], 2) << "too few runs with an earlier report were stopped in time";
  }
}

TEST_F(FaultSignal, IgnoredSignalStaysIgnored) {
  ChildSignals ignored(SIG_IGN);
  for (const int sig : kEndingSignals) {
    SCOPED_TRACE(sigabbrev_np(sig));
    int in_time = 0;
    for (int attempt = 0; attempt < 8 && in_time < 2; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      const SignalledRun run = Signalled(sig, true);
      in_time += run.sent_in_time;
      EXPECT_EQ(run.result.out, Echo("t", "out", false));
      EXPECT_EQ(run.result.err, kStart + kDone);
      EXPECT_EQ(run.result.status, 0);
      ExpectWholeReport();
    }
    EXPECT_GE(in_time, 2) << "too few signals came while the temporary report was there";
  }
}

}  // namespace
}  // namespace tessary::testing
