#include "test_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <chrono>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "business_cus/record_policy.h"

// POSIX leaves this declaration to the program; Spawn passes it on so that children inherit the
// environment.
extern char** environ;

namespace tessary::testing {

namespace fs = std::filesystem;

const std::string kDefaultsListing =
    "  -archive_bytes int\n"
    "    \tWith -archives, stop in an archive of the tree once it expands to more than this many "
    "bytes, the archives inside it included. (default 68719476736)\n"
    "  -archive_depth int\n"
    "    \tWith -archives, look inside archives this many deep: an archive of the tree is 1, one "
    "inside it 2. (default 8)\n"
    "  -archive_ratio int\n"
    "    \tWith -archives, stop in an archive of the tree once it expands, the archives inside it "
    "included, past 64 MiB and to more than this many times its own size. (default 1000)\n"
    "  -archives\n"
    "    \tLook inside the archives met, known by their content: tar, also compressed, zip, ar and "
    ".deb, rpm, cpio, ISO 9660, 7z, squashfs, OCI and docker images. Each selected member is an "
    "entry, named ARCHIVE//MEMBER. Nothing is unpacked to disk.\n"
    "  -brief\n"
    "    \tEnable brief file info, only hashcode. (default true) (default true)\n"
    "  -cache string\n"
    "    \tRemember each file's status and fingerprint in this file, so that the next scan reads "
    "only what changed.\n"
    "  -digests\n"
    "    \tGive each file's SHA-256, SHA-1 and MD5, its blob id in a SHA-256 git repository, and "
    "its size, from the same read as its fingerprint. Needs -brief=false.\n"
    "  -exclude pattern\n"
    "    \tLeave out what pattern matches below the scan path: a directory is not read, a file is "
    "not listed. A pattern with a / is matched from the scan path, one without against a name at "
    "any depth; * and ? match within a name, ** any number of names. May be given more than "
    "once.\n"
    "  -jobs int\n"
    "    \t【选填】线程并发数，默认8k，必须小于10000，一般使用默认值即可. (default 8000)\n"
    "  -out_path string\n"
    "    \t【选填】二进制文件输出路径，默认当前目录.\n"
    "  -path string\n"
    "    \t【必填】制定扫描路径，可以是目录，也可以是文件路径.\n"
    "  -version\n"
    "    \tPrint the version and exit.\n";

// The result depends on the process's time zone. It takes 19 characters and a terminator, which
// fit the buffer.
std::string LocalTime(time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The static is initialised on the first call, so a parse failure is reported in whichever test
// calls first.
const config::Config& BuiltInConfig() {
  static const config::Config c = [] {
    config::Config out;
    std::string err;
    EXPECT_TRUE(config::ParseConfig(config::kDocument, &out, &err)) << err;
    return out;
  }();
  return c;
}

bool Required(std::string_view what) {
  const char* list = std::getenv("TESSARY_TEST_REQUIRE");
  std::string_view rest = list ? list : "";
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    if (rest.substr(0, comma) == what) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

business_cus::SelectionRules BuiltInRules() {
  return business_cus::SelectionRules::Of(BuiltInConfig(), {});
}

// Waits until what was written so far is old enough to be recorded: until
// a file whose times are now would pass SettledBefore at a scan begun then.
// Its change time cannot be set back, so the clock is waited for.
void Settle() {
  struct stat written {};
  ::clock_gettime(CLOCK_REALTIME, &written.st_mtim);
  written.st_ctim = written.st_mtim;
  for (;;) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (business_cus::SettledBefore(written, now)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

std::string MakeTempDir(const std::string& base) {
  // mkdtemp overwrites the six X's in place, so it needs this writable string, which then holds
  // the real path.
  std::string tmpl = base + "/tessary-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
  }
  return tmpl;
}

std::string TmpBase() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the directory would be made directly under the
  // root.
  return base && *base ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() : path_(MakeTempDir(TmpBase())) {}

TempDir::TempDir(uint64_t bytes) {
  struct statvfs vfs;
  const std::string shm = "/dev/shm";
  // The order matters: `vfs` is filled only if statvfs succeeds. For 1 GiB asked, 2 GiB must be
  // available to unprivileged users.
  const bool room = ::statvfs(shm.c_str(), &vfs) == 0 && ::access(shm.c_str(), W_OK) == 0 &&
                    static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize >= 2 * bytes;
  path_ = MakeTempDir(room ? shm : TmpBase());
}

TempDir::~TempDir() {
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "Test data has been left in %s\n", path_.c_str());
    return;
  }
  // Directories made unreadable by a test must be opened up to be removed.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  fs::remove_all(path_, ec);
}

std::string TempDir::Sub(std::string_view rel) const { return path_ + "/" + std::string(rel); }

void WriteFile(const std::string& path, std::string_view bytes) {
  fs::path p(path);
  std::error_code ec;
  // An error here is not checked on its own, since the open below then fails and the stream test
  // reports it.
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream ss;
  // For an empty file this sets failbit on `ss`, but str() still returns the empty string.
  ss << f.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat makes a dangling link count as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// `argv` must not be empty. On failure the returned Child keeps pid -1, which Finish turns into a
// result with status -1.
Child Spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const std::string& argv0) {
  Child c;
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the started program; the copies made by dup2
  // as descriptors 1 and 2 stay open.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return c;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // These pointers borrow from `argv` and `argv0`, which outlive the spawn call.
  std::vector<char*> args;
  args.push_back(const_cast<char*>(argv0.empty() ? argv[0].c_str() : argv0.c_str()));
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = argv[0].find('/') == std::string::npos
               ? ::posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ)
               : ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  // The parent must give up its write ends, or Finish would never see the end of the output.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  // The posix_spawn functions return the error number instead of setting errno.
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
    ::close(out[0]);
    ::close(err[0]);
    return c;
  }
  c.pid = pid;
  c.out = out[0];
  c.err = err[0];
  return c;
}

// Takes over the child: both pipes are closed and pid is reset to -1, so a second call returns at
// once with status -1.
RunResult Finish(Child* c, const std::function<void(int pid)>& before_reaping) {
  RunResult r;
  if (c->pid < 0) return r;
  // Read both pipes together so that neither can fill up and stall the child.
  struct pollfd fds[2] = {{c->out, POLLIN, 0}, {c->err, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores negative descriptors, which is how a finished pipe is marked. A hang-up can
      // arrive with data still buffered, so reading goes on until read returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  if (before_reaping) {
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child a zombie, so its pid stays valid for the
    // callback and waitpid can still collect the status.
    while (::waitid(P_PID, static_cast<id_t>(c->pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    before_reaping(c->pid);
  }
  int wstatus = 0;
  while (::waitpid(c->pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) gives 137.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  c->pid = -1;
  return r;
}

RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              const std::string& argv0) {
  Child c = Spawn(argv, cwd, argv0);
  return Finish(&c);
}

std::string TessaryBinary() {
  const char* env = std::getenv("TESSARY_BINARY");
  // A non-empty environment variable wins over the path compiled in.
  return env && *env ? env : TESSARY_BINARY;
}

std::string Hex(const base::BlobId& digest) { return base::BlobIdToHex(digest); }

std::string TessaryReportBinary() {
  const char* env = std::getenv("TESSARY_REPORT_BINARY");
  return env && *env ? env : TESSARY_REPORT_BINARY;
}

std::string GitHashObject(const std::string& path) {
  // --no-filters hashes the bytes as they are, without conversions such as those of line endings.
  RunResult r = Run({"git", "hash-object", "--no-filters", path});
  EXPECT_EQ(r.status, 0) << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

std::string MaskLogTimes(std::string_view text) {
  // The first group matches the start of the text or a line feed, and $1 puts it back. A stamp in
  // the middle of a line stays.
  static const std::regex kStamp(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_replace(std::string(text), kStamp, "$1<time> ");
}

// Two spaces follow each colon, even when the value is empty.
std::string Echo(const std::string& path, const std::string& out_path, int64_t jobs, bool brief) {
  return "path:  " + path + "\nout_path:  " + out_path + "\njobs:  " + std::to_string(jobs) +
         "\nbrief:  " + (brief ? "true" : "false") + "\n";
}

std::string Report(const std::string& build) {
  return "{\n  \"build\": " + build +
         ",\n  \"metadata\": {\n    \"tool_version\": \"v0.1\"\n  }\n}";
}

namespace {

// Items bring their own indentation. Commas go between them only: A and B give "[\nA,\nB\n  ]".
std::string List(const std::vector<std::string>& items) {
  if (items.empty()) return "null";
  std::string s = "[\n";
  for (size_t i = 0; i < items.size(); ++i) s += items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  return s + "  ]";
}

}  // namespace

std::string BriefReport(const std::vector<std::string>& ids) {
  std::vector<std::string> items;
  for (const auto& id : ids) items.push_back("    \"" + id + "\"");
  return Report(List(items));
}

// Fields are inserted without escaping, so they must be passed as they stand in JSON.
std::string DetailedReport(const std::vector<ReportEntry>& entries) {
  std::vector<std::string> items;
  for (const auto& e : entries) {
    items.push_back("    {\n      \"created_time\": \"" + e.created_time +
                    "\",\n      \"file_path\": \"" + e.file_path + "\",\n      \"hashcode\": \"" +
                    e.id + "\"\n    }");
  }
  return Report(List(items));
}

CommandDigests DigestsOf(const std::string& path) {
  TempDir repo;
  const RunResult init = Run({"git", "init", "-q", "--object-format=sha256", repo.path()});
  EXPECT_EQ(init.status, 0) << init.err;
  const std::vector<std::vector<std::string>> commands = {
      {"git", "hash-object", "--no-filters", path},
      {"git", "--git-dir=" + repo.Sub(".git"), "hash-object", "--no-filters", path},
      {"md5sum", path},
      {"sha1sum", path},
      {"sha256sum", path},
      {"stat", "-c", "%s", path}};
  std::vector<Child> children;
  for (const auto& argv : commands) children.push_back(Spawn(argv));
  std::vector<std::string> words;
  for (size_t i = 0; i < children.size(); ++i) {
    const RunResult r = Finish(&children[i]);
    EXPECT_EQ(r.status, 0) << commands[i][0] << ": " << r.err;
    // What each writes first, before a space or the line's end.
    words.push_back(r.out.substr(0, r.out.find_first_of(" \n")));
  }
  return {words[0], words[1], words[2], words[3], words[4], words[5]};
}

std::string DigestsReport(const std::vector<DigestsEntry>& entries) {
  std::vector<std::string> items;
  for (const auto& [time, path, d] : entries) {
    items.push_back("    {\n      \"created_time\": \"" + time + "\",\n      \"file_path\": \"" +
                    path + "\",\n      \"gitoid_sha256\": \"" + d.gitoid_sha256 +
                    "\",\n      \"hashcode\": \"" + d.hashcode + "\",\n      \"md5\": \"" + d.md5 +
                    "\",\n      \"sha1\": \"" + d.sha1 + "\",\n      \"sha256\": \"" + d.sha256 +
                    "\",\n      \"size\": " + d.size + "\n    }");
  }
  return Report(List(items));
}

void SetMtime(const std::string& path, time_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  // A fatal assertion needs a void function, and it leaves only this helper, not the calling test.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // If the directory cannot be opened, the iterator is at its end at once and the list comes back
  // empty. The order of entries is unspecified, hence the sort.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  EXPECT_FALSE(ec) << dir << ": " << ec.message();
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The file type bits are included, so mask them off to compare permissions.
  return st.st_mode;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

RunResult RunTessary(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::string>& prefix) {
  // With the prefix {"env", "A=1"} the command becomes: timeout 300 env A=1, then the binary and
  // `args`. Only standard error is masked afterwards.
  std::vector<std::string> argv = {"timeout", "300"};
  argv.insert(argv.end(), prefix.begin(), prefix.end());
  argv.push_back(TessaryBinary());
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = Run(argv, cwd);
  r.err = MaskLogTimes(r.err);
  return r;
}

// One id serves both identifiers, as each rests on the SHA-1 of the Git blob. No comma or line
// feed follows the closing brace, so joining components is left to the caller.
std::string SbomComponent(const std::string& path_json, const std::string& id,
                          const std::string& ref_json) {
  return "    {\n"
         "      \"bom-ref\": \"" + (ref_json.empty() ? path_json : ref_json) + "\",\n"
         "      \"name\": \"" + path_json + "\",\n"
         "      \"omniborId\": [\n"
         "        \"gitoid:blob:sha1:" + id + "\"\n"
         "      ],\n"
         "      \"swhid\": [\n"
         "        \"swh:1:cnt:" + id + "\"\n"
         "      ],\n"
         "      \"type\": \"file\"\n"
         "    }";
}

}  // namespace tessary::testing
