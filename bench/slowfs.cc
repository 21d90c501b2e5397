// slowfs: a read-only pass-through FUSE file system that answers every
// request after a fixed delay, to measure tessary on slow storage.
//
//   slowfs [--latency-us US] [--threads N] [--file-timeout S]
//          [--dir-timeout S] SOURCE MOUNTPOINT
//
//   --latency-us US    sleep this long before answering each request
//                      (default 200)
//   --threads N        most requests the daemon works on at once
//                      (default 2048)
//   --file-timeout S   entry and attribute timeout given to the kernel for
//                      files, symbolic links and the like (default 3)
//   --dir-timeout S    the same for directories (default 30)
//
// It runs in the foreground until it is unmounted (fusermount3 -u
// MOUNTPOINT) or gets SIGINT/SIGTERM, and then prints on stderr how many
// requests of each kind it answered, the bytes it read and the most requests
// it had in flight at once; and on a line of its own, how long the delays
// really took:
//
//   slowfs: delays target_us=US count=N mean_us=M p50_us=A p99_us=B max_us=C
//
// SIGUSR1 prints the same two lines for what was answered since the start
// or the last SIGUSR1, and starts counting anew, so that one mount can time
// several runs one after another (send it between them, when none is in
// flight).
//
// A sleep lasts as long as it takes the thread to run again, and on a busy
// host that can be several times the delay asked for (a run at 200 us once
// slept 1.6 to 1.8 ms a request on average): then what was measured is the
// emulator, not the program it serves. Every delay is timed on the
// monotonic clock, from before the sleep to after it; the percentiles come
// from a histogram whose buckets are 1/64 of a power of two wide (within
// 1.6 %), and are the middle of their bucket.
//
// What a request costs. Every request with a reply (lookup, getattr,
// readlink, opendir, readdir, releasedir, open, read, release, statfs)
// first sleeps US microseconds, then does the work on SOURCE (fstatat,
// opendir/readdir, open, pread) and answers: a round trip to a remote
// server, plus the server's own storage, which is SOURCE's. FORGET has no
// reply and nobody waits for it, so it costs nothing. FLUSH, ACCESS and the
// xattr requests are not implemented: the kernel gets ENOSYS once (from
// libfuse, without the delay) and stops sending them. Directories are listed
// with plain READDIR (no READDIRPLUS), so every name a program opens or
// stats needs its own LOOKUP, as on a file system without one.
//
// Caching: nothing beyond the kernel's defaults for FUSE. Files are opened
// without keep_cache, so an open drops the file's pages from the page cache
// unless nothing changed (auto_inval_data), as on NFS's close-to-open
// consistency. The timeouts model Linux's NFS client with its default
// acregmin=3 and acdirmin=30: a name and its attributes stay valid for 3 s
// for files and 30 s for directories. A benchmark that mounts slowfs afresh
// for each measurement (bench/run.sh does) starts with no cached names or
// pages, whatever the timeouts.
//
// Requests in flight. Up to --threads requests are worked on at once; the
// kernel and libfuse bound them as follows.
// - Synchronous requests (lookup, getattr, open, opendir, readdir): one per
//   waiting thread of the program being measured; the kernel sets no limit.
//   Lookups and readdirs in one directory wait for each other unless the
//   daemon says FUSE_PARALLEL_DIROPS, which slowfs does (see DeviceWritev).
// - Reads: with asynchronous reads (libfuse's default) the page cache reads
//   through "background" requests, of which the kernel allows
//   max_background at once (12 unless the daemon asks for more; for a
//   daemon without CAP_SYS_ADMIN the module parameter max_user_bgreq caps
//   it), and it stops starting read-ahead that is only speculative once
//   congestion_threshold of them are pending. slowfs asks for 4096 of both.
//   RELEASE is a background request too.
// - Read size: a request reads at most the connection's max_pages (libfuse
//   asks for 1 MiB, within fs.fuse.max_pages_limit), but read-ahead goes no
//   further than the mount's window, 128 KiB by default
//   (/sys/class/bdi/0:N/read_ahead_kb), and reads come in requests of
//   128 KiB, one or two of a file at a time: a file read alone by one
//   thread goes at 128 KiB per US (100 MB at 200 us: 763 requests, 0.15 s).
// - libfuse starts a new worker thread when a request arrives and none is
//   idle, up to --threads (its own default is 10); idle workers are kept.
// The most requests in flight, printed at exit, shows which bound was met.
#define FUSE_USE_VERSION 314
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <sys/uio.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

long g_latency_ns = 200 * 1000;
double g_file_timeout = 3.0;
double g_dir_timeout = 30.0;
std::string g_source;

enum Op { kLookup, kGetattr, kReadlink, kOpendir, kReaddir, kReleasedir, kOpen, kRead, kRelease,
          kStatfs, kForget, kOps };
const char* const kOpNames[kOps] = {"lookup", "getattr", "readlink", "opendir", "readdir",
                                    "releasedir", "open", "read", "release", "statfs", "forget"};
std::atomic<uint64_t> g_count[kOps];
std::atomic<uint64_t> g_read_bytes{0};
std::atomic<int> g_in_flight{0};
std::atomic<int> g_max_in_flight{0};

// How long the delays took, in nanoseconds: their count, sum and largest,
// and a histogram with 64 buckets for each power of two from 64 ns up (one
// bucket a nanosecond below that).
class DelayStats {
 public:
  void Add(uint64_t ns) {
    count_.fetch_add(1, std::memory_order_relaxed);
    sum_.fetch_add(ns, std::memory_order_relaxed);
    uint64_t max = max_.load(std::memory_order_relaxed);
    while (ns > max && !max_.compare_exchange_weak(max, ns, std::memory_order_relaxed)) {
    }
    buckets_[Index(ns)].fetch_add(1, std::memory_order_relaxed);
  }

  // Starts anew; the caller makes sure that no Add runs beside it.
  void Reset() {
    count_ = 0;
    sum_ = 0;
    max_ = 0;
    for (auto& b : buckets_) b = 0;
  }

  uint64_t Count() const { return count_.load(); }
  double MeanNs() const {
    return Count() ? static_cast<double>(sum_.load()) / static_cast<double>(Count()) : 0;
  }
  uint64_t MaxNs() const { return max_.load(); }

  // The middle of the bucket that holds the q-th quantile.
  double QuantileNs(double q) const {
    const uint64_t n = Count();
    if (n == 0) return 0;
    const uint64_t rank =
        std::max<uint64_t>(1, static_cast<uint64_t>(q * static_cast<double>(n) + 0.999999));
    uint64_t seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
      seen += buckets_[i].load();
      if (seen >= rank) {
        if (i < kSub) return i;
        const int shift = i / kSub - 1;
        const double low = static_cast<double>(static_cast<uint64_t>(kSub + i % kSub) << shift);
        return low + static_cast<double>(1ULL << shift) / 2;
      }
    }
    return static_cast<double>(MaxNs());
  }

 private:
  static constexpr int kSub = 64;  // buckets per power of two
  static constexpr int kBuckets = (64 - 6 + 1) * kSub;

  static int Index(uint64_t ns) {
    if (ns < kSub) return static_cast<int>(ns);
    const int log2 = 63 - __builtin_clzll(ns);  // 6 or more
    return (log2 - 5) * kSub + static_cast<int>((ns >> (log2 - 6)) - kSub);
  }

  std::atomic<uint64_t> count_{0}, sum_{0}, max_{0};
  std::atomic<uint64_t> buckets_[kBuckets] = {};
};
DelayStats g_delays;

uint64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000 + static_cast<uint64_t>(ts.tv_nsec);
}

// An inode the kernel knows: its path below SOURCE, found again by the
// (device, inode) pair of the file it stands for, so that two lookups of
// one name give the kernel the same node id.
struct Node {
  std::string path;  // absolute
  uint64_t nlookup = 0;
};
std::mutex g_nodes_mu;
std::map<std::pair<dev_t, ino_t>, std::unique_ptr<Node>> g_nodes;
std::pair<dev_t, ino_t> g_root_key;
Node g_root;

Node* NodeOf(fuse_ino_t ino) {
  return ino == FUSE_ROOT_ID ? &g_root : reinterpret_cast<Node*>(ino);
}

// Counts a request and sleeps the fixed delay; the destructor marks the
// request answered. Construct one before doing the work.
class Request {
 public:
  explicit Request(Op op) {
    g_count[op].fetch_add(1, std::memory_order_relaxed);
    int now = g_in_flight.fetch_add(1, std::memory_order_relaxed) + 1;
    int max = g_max_in_flight.load(std::memory_order_relaxed);
    while (now > max &&
           !g_max_in_flight.compare_exchange_weak(max, now, std::memory_order_relaxed)) {
    }
    const uint64_t start = MonotonicNs();
    struct timespec ts = {g_latency_ns / 1000000000, g_latency_ns % 1000000000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
    g_delays.Add(MonotonicNs() - start);
  }
  ~Request() { g_in_flight.fetch_sub(1, std::memory_order_relaxed); }
};

// libfuse before 3.16 never passes FUSE_CAP_PARALLEL_DIROPS on to the
// kernel (libfuse pull request 861), so the kernel would serialize all
// lookups and readdirs in a directory: 1024 threads opening files of one
// directory would get one request in flight. The session's own writev puts
// the flag into the reply to INIT, the first message the daemon writes.
std::atomic<bool> g_parallel_dirops{false};
std::atomic<bool> g_init_answered{false};
std::atomic<bool> g_init_patched{false};

ssize_t DeviceWritev(int fd, struct iovec* iov, int count, void*) {
  if (!g_init_answered.exchange(true) && g_parallel_dirops && count == 2 &&
      iov[0].iov_len == sizeof(struct fuse_out_header) &&
      iov[1].iov_len == sizeof(struct fuse_init_out) &&
      static_cast<struct fuse_out_header*>(iov[0].iov_base)->error == 0) {
    static_cast<struct fuse_init_out*>(iov[1].iov_base)->flags |= FUSE_PARALLEL_DIROPS;
    g_init_patched = true;
  }
  return ::writev(fd, iov, count);
}

ssize_t DeviceRead(int fd, void* buf, size_t len, void*) { return ::read(fd, buf, len); }

double TimeoutFor(mode_t mode) { return S_ISDIR(mode) ? g_dir_timeout : g_file_timeout; }

void Init(void*, struct fuse_conn_info* conn) {
  conn->max_background = 4096;
  conn->congestion_threshold = 4096;
  if (conn->capable & FUSE_CAP_PARALLEL_DIROPS) {
    conn->want |= FUSE_CAP_PARALLEL_DIROPS;
    g_parallel_dirops = true;
  }
  if (conn->capable & FUSE_CAP_ASYNC_READ) conn->want |= FUSE_CAP_ASYNC_READ;
  conn->want &= ~(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  Request r(kLookup);
  std::string path = NodeOf(parent)->path + "/" + name;
  struct fuse_entry_param e;
  std::memset(&e, 0, sizeof e);
  if (::lstat(path.c_str(), &e.attr) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  Node* node;
  {
    std::lock_guard<std::mutex> lock(g_nodes_mu);
    std::pair<dev_t, ino_t> key(e.attr.st_dev, e.attr.st_ino);
    if (key == g_root_key) {
      node = &g_root;
    } else {
      std::unique_ptr<Node>& slot = g_nodes[key];
      if (!slot) {
        slot = std::make_unique<Node>();
        slot->path = std::move(path);
      }
      node = slot.get();
    }
    node->nlookup++;
  }
  e.ino = node == &g_root ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(node);
  e.attr_timeout = e.entry_timeout = TimeoutFor(e.attr.st_mode);
  fuse_reply_entry(req, &e);
}

void ForgetOne(fuse_ino_t ino, uint64_t nlookup) {
  g_count[kForget].fetch_add(1, std::memory_order_relaxed);
  if (ino == FUSE_ROOT_ID) return;
  Node* node = NodeOf(ino);
  std::lock_guard<std::mutex> lock(g_nodes_mu);
  node->nlookup -= nlookup;
  if (node->nlookup > 0) return;
  struct stat st;
  // The key is looked up again from the file; a node whose file has gone
  // is found by a scan (read-only source: that does not happen in a run).
  if (::lstat(node->path.c_str(), &st) == 0) {
    auto it = g_nodes.find({st.st_dev, st.st_ino});
    if (it != g_nodes.end() && it->second.get() == node) {
      g_nodes.erase(it);
      return;
    }
  }
  for (auto it = g_nodes.begin(); it != g_nodes.end(); ++it) {
    if (it->second.get() == node) {
      g_nodes.erase(it);
      return;
    }
  }
}

void Forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
  ForgetOne(ino, nlookup);
  fuse_reply_none(req);
}

void ForgetMulti(fuse_req_t req, size_t count, struct fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) ForgetOne(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void Getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info*) {
  Request r(kGetattr);
  struct stat st;
  if (::lstat(NodeOf(ino)->path.c_str(), &st) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_attr(req, &st, TimeoutFor(st.st_mode));
}

void Readlink(fuse_req_t req, fuse_ino_t ino) {
  Request r(kReadlink);
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink(NodeOf(ino)->path.c_str(), buf, PATH_MAX);
  if (n < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  buf[n] = '\0';
  fuse_reply_readlink(req, buf);
}

struct Dir {
  DIR* dp;
  off_t offset;            // where dp is, in telldir's terms
  struct dirent* pending;  // read but not yet given to the kernel
};

void Opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  Request r(kOpendir);
  DIR* dp = ::opendir(NodeOf(ino)->path.c_str());
  if (!dp) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = reinterpret_cast<uint64_t>(new Dir{dp, 0, nullptr});
  if (fuse_reply_open(req, fi) != 0) {
    ::closedir(dp);
    delete reinterpret_cast<Dir*>(fi->fh);
  }
}

void Readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, struct fuse_file_info* fi) {
  Request r(kReaddir);
  Dir* d = reinterpret_cast<Dir*>(fi->fh);
  std::unique_ptr<char[]> buf(new char[size]);
  if (off != d->offset) {
    ::seekdir(d->dp, off);
    d->pending = nullptr;
    d->offset = off;
  }
  size_t used = 0;
  while (true) {
    if (!d->pending) {
      errno = 0;
      d->pending = ::readdir(d->dp);
      if (!d->pending) {
        if (errno != 0 && used == 0) {
          fuse_reply_err(req, errno);
          return;
        }
        break;
      }
    }
    struct dirent* e = d->pending;
    struct stat st;
    std::memset(&st, 0, sizeof st);
    st.st_ino = e->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    off_t next = ::telldir(d->dp);
    size_t len = fuse_add_direntry(req, buf.get() + used, size - used, e->d_name, &st, next);
    if (len > size - used) break;  // the entry stays pending for the next request
    used += len;
    d->pending = nullptr;
    d->offset = next;
  }
  fuse_reply_buf(req, buf.get(), used);
}

void Releasedir(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
  Request r(kReleasedir);
  Dir* d = reinterpret_cast<Dir*>(fi->fh);
  ::closedir(d->dp);
  delete d;
  fuse_reply_err(req, 0);
}

void Open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  Request r(kOpen);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  int fd = ::open(NodeOf(ino)->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = static_cast<uint64_t>(fd);
  if (fuse_reply_open(req, fi) != 0) ::close(fd);
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, struct fuse_file_info* fi) {
  Request r(kRead);
  // One buffer per worker thread, grown to the largest request it has had
  // (at most max_pages, 1 MiB).
  thread_local std::unique_ptr<char[]> buf;
  thread_local size_t cap = 0;
  if (cap < size) {
    buf.reset(new char[size]);
    cap = size;
  }
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(static_cast<int>(fi->fh), buf.get() + got, size - got,
                        off + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  g_read_bytes.fetch_add(got, std::memory_order_relaxed);
  fuse_reply_buf(req, buf.get(), got);
}

void Release(fuse_req_t req, fuse_ino_t, struct fuse_file_info* fi) {
  Request r(kRelease);
  ::close(static_cast<int>(fi->fh));
  fuse_reply_err(req, 0);
}

void Statfs(fuse_req_t req, fuse_ino_t) {
  Request r(kStatfs);
  struct statvfs sv;
  if (::statvfs(g_source.c_str(), &sv) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &sv);
}

const char kUsage[] =
    "usage: slowfs [--latency-us US] [--threads N] [--file-timeout S] [--dir-timeout S] SOURCE "
    "MOUNTPOINT\n"
    "  --latency-us US   sleep before answering each request (default 200)\n"
    "  --threads N       most requests worked on at once (default 2048)\n"
    "  --file-timeout S  entry and attribute timeout of files (default 3)\n"
    "  --dir-timeout S   entry and attribute timeout of directories (default 30)\n"
    "Unmount with fusermount3 -u MOUNTPOINT; the request counts, and how long the delays\n"
    "really took (mean, median, 99th percentile, largest), go to stderr at exit, and at\n"
    "each SIGUSR1 for what was answered since the last, counting anew.\n";

[[noreturn]] void Usage() {
  std::fputs(kUsage, stderr);
  std::exit(2);
}

// Parses a non-negative number that fills all of s.
double Number(const char* s) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s, &end);
  if (errno != 0 || end == s || *end != '\0' || !(v >= 0)) Usage();
  return v;
}

// Prints what was answered and how long the delays took (see the top).
void PrintCounts() {
  std::string line = "slowfs: requests";
  for (int op = 0; op < kOps; ++op)
    line += std::string(" ") + kOpNames[op] + "=" + std::to_string(g_count[op].load());
  line += " read_bytes=" + std::to_string(g_read_bytes.load());
  line += " max_in_flight=" + std::to_string(g_max_in_flight.load());
  line += std::string(" parallel_dirops=") + (g_init_patched ? "yes" : "no");
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fprintf(
      stderr,
      "slowfs: delays target_us=%.1f count=%llu mean_us=%.1f p50_us=%.1f p99_us=%.1f max_us=%.1f\n",
      static_cast<double>(g_latency_ns) / 1000, static_cast<unsigned long long>(g_delays.Count()),
      g_delays.MeanNs() / 1000, g_delays.QuantileNs(0.5) / 1000, g_delays.QuantileNs(0.99) / 1000,
      static_cast<double>(g_delays.MaxNs()) / 1000);
  std::fflush(stderr);
}

// Prints the counts at each SIGUSR1 and starts them anew. SIGUSR1 is blocked
// in every thread, so that it comes only here.
void CountsOnSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    PrintCounts();
    for (auto& c : g_count) c = 0;
    g_read_bytes = 0;
    g_max_in_flight = g_in_flight.load();
    g_delays.Reset();
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 2048;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  int i = 1;
  for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    std::string opt = argv[i];
    double v = Number(argv[i + 1]);
    if (opt == "--latency-us") g_latency_ns = static_cast<long>(v * 1000);
    else if (opt == "--threads" && v >= 1) threads = static_cast<unsigned>(v);
    else if (opt == "--file-timeout") g_file_timeout = v;
    else if (opt == "--dir-timeout") g_dir_timeout = v;
    else Usage();
  }
  if (argc - i != 2) Usage();
  char* source = ::realpath(argv[i], nullptr);
  if (!source) {
    std::fprintf(stderr, "slowfs: %s: %s\n", argv[i], std::strerror(errno));
    return 2;
  }
  g_source = source;
  std::free(source);
  const char* mountpoint = argv[i + 1];
  struct stat st;
  if (::stat(g_source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "slowfs: %s: not a directory\n", g_source.c_str());
    return 2;
  }
  g_root.path = g_source;
  g_root_key = {st.st_dev, st.st_ino};

  // The default timer slack (50 us) would lengthen every sleep by up to that
  // much; worker threads inherit this setting from the thread that starts them.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  // Every request in flight may hold an open file (and RELEASE comes late).
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }

  struct fuse_lowlevel_ops ops;
  std::memset(&ops, 0, sizeof ops);
  ops.init = Init;
  ops.lookup = Lookup;
  ops.forget = Forget;
  ops.forget_multi = ForgetMulti;
  ops.getattr = Getattr;
  ops.readlink = Readlink;
  ops.opendir = Opendir;
  ops.readdir = Readdir;
  ops.releasedir = Releasedir;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.statfs = Statfs;

  std::string fsname = "fsname=slowfs:" + g_source;
  // Commas would split the option; the name is only shown by mount(8).
  for (char& c : fsname) if (c == ',') c = '_';
  char* fuse_argv[] = {argv[0], const_cast<char*>("-o"), const_cast<char*>("ro,subtype=slowfs"),
                       const_cast<char*>("-o"), fsname.data(), nullptr};
  struct fuse_args args = FUSE_ARGS_INIT(5, fuse_argv);
  struct fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (!se) return 2;
  if (fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, mountpoint) != 0) {
    fuse_session_destroy(se);
    return 2;
  }
  // The same device descriptor, written through DeviceWritev (see there).
  struct fuse_custom_io io;
  std::memset(&io, 0, sizeof io);
  io.writev = DeviceWritev;
  io.read = DeviceRead;
  if (fuse_session_custom_io(se, &io, fuse_session_fd(se)) != 0) {
    fuse_session_unmount(se);
    fuse_session_destroy(se);
    return 2;
  }
  // Before the workers start, so that they inherit the blocked signal.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  std::thread(CountsOnSignal).detach();
  struct fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(config, threads);
  // Idle workers stay: a run alternates bursts and lulls, and starting a
  // thread for each burst would add to the latency being modelled.
  fuse_loop_cfg_set_idle_threads(config, threads);
  // One /dev/fuse descriptor per worker, so that workers do not all queue on
  // one file's lock to read the next request.
  fuse_loop_cfg_set_clone_fd(config, 1);
  int ret = fuse_session_loop_mt(se, config);
  fuse_loop_cfg_destroy(config);
  fuse_session_unmount(se);
  fuse_remove_signal_handlers(se);
  fuse_session_destroy(se);

  PrintCounts();
  return ret < 0 ? 1 : 0;
}
