// bench_tool: the small helpers bench/run.sh needs.
//
//   bench_tool select REPORT TREE LIST
//       Reads the file paths of a detailed report (tessary -brief=false),
//       walks TREE again by the selection rules, independently of tessary,
//       and compares the two lists. Writes the selected files' absolute
//       paths to LIST, NUL-separated (the walk's list when the two differ),
//       and prints "COUNT TOTAL_BYTES LARGEST_BYTES" on stdout. Exits 3 when
//       the lists differ (the differences go to stderr), 0 otherwise.
//
//   bench_tool timeit OUT CMD [ARG...]
//       Runs CMD with the standard streams it was given, writes its wall
//       time in seconds (monotonic clock) to OUT, and exits with CMD's
//       status.
//
//   bench_tool resident [--every K] LIST
//       Prints "RESIDENT_BYTES TOTAL_BYTES" of the NUL-separated files in
//       LIST: how much of them the page cache holds now (mincore), without
//       reading them. With --every K, of the first file and every K-th after
//       it only: a sample, for lists of so many files that looking at each
//       takes seconds.
//
//   bench_tool read [--jobs N] LIST
//       Opens every file of the NUL-separated LIST by its full path, reads
//       it to its end in 256 KiB reads and closes it, with N threads
//       (default: the processors) each taking the next path of the list.
//       Exits 1 when a file cannot be read.
//
//   bench_tool plan TREE PLAN
//       Walks TREE by the selection rules and writes to PLAN the requests
//       tessary needs, in the walk's order: every directory to list, every
//       file to open and probe, every selected file to read whole (see
//       PlanItem). Prints "DIRS PROBED_ONLY PROBED_AND_SELECTED WHITE_LISTED
//       WHOLE_BYTES": the directories, the files probed and not selected, the
//       files probed and selected, the white-listed files, and the bytes of
//       the selected files.
//
//   bench_tool replay [--jobs N] [--walk-only] PLAN ROOT
//       Makes PLAN's requests below ROOT (the tree, or the same tree seen
//       through another mount) with N threads (default 15), each taking the
//       next request of the plan: lists a directory (readdir to the end),
//       opens a file and reads up to 4096 bytes, and reads a selected file
//       to its end in 256 KiB reads, from the same descriptor. The requests
//       are taken by depth, in the plan's order within a depth; names are
//       opened relative to their directory, so each is looked up once. No
//       hashing, no stat. With --walk-only, only the directories are listed.
//       Exits 1 when a request fails.
//
// The rules: directories are walked depth first, names in byte order;
// symbolic links are neither listed nor followed; an entry named .git, .svn or
// .repo is skipped, whatever it is, and its siblings are not. Of the regular
// files, a suffix (after the last dot of the
// name) of so, bin, apk or a selects; a black-listed suffix never does; any
// other file is selected when it starts with 7F 45 4C 46 or has a zero byte
// in its first 1024 bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string& msg) {
  std::fprintf(stderr, "bench_tool: %s\n", msg.c_str());
  std::exit(2);
}

const std::unordered_set<std::string> kWhite = {"so", "bin", "apk", "a"};
const std::unordered_set<std::string> kBlack = {
    "txt", "text", "conf", "md",   "log", "xml",  "pdf", "json", "jpg", "png", "gif", "c",
    "cpp", "h",    "py",   "sh",   "mk",  "bp",   "o",   "pyc",  "bmp", "jpeg", "zip", "bz2",
    "gz",  "mp4",  "ico",  "mp3",  "GIF", "db",   "doc", "docx", "res", "ttf", "crt", "otf",
    "dat", "ogg",  "pcap", "webp", "class", "wav", "pk8", "rar", "tgz", "tar"};
const std::unordered_set<std::string> kIgnored = {".git", ".svn", ".repo"};

std::string SuffixOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

bool ContentSelects(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) Die("open " + path + ": " + std::strerror(errno));
  char buf[1024];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die("read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got >= 4 && std::memcmp(buf, "\x7f" "ELF", 4) == 0) return true;
  return std::memchr(buf, 0, got) != nullptr;
}

// One request tessary needs, as bench_tool plan writes it: the kind, then
// the path below the tree.
//   D  list the directory (opendir, readdir to the end, closedir)
//   P  open the file and read up to 4096 bytes, which do not select it
//   S  open it, read up to 4096 bytes, which select it, then read it whole
//   W  open it and read it whole (white-listed: selected without a probe)
// Black-listed files need no request of their own: listing their directory
// is all.
struct PlanItem {
  char kind;
  std::string path;
};

// Walks dir by the rules; appends the selected files' paths to out and,
// when plan is given, the requests of the walk in its order (paths without
// the first root_len bytes).
void Walk(const std::string& dir, std::vector<std::string>* out,
          std::vector<PlanItem>* plan = nullptr, size_t root_len = 0) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) Die("opendir " + dir + ": " + std::strerror(errno));
  if (plan) plan->push_back({'D', dir.substr(std::min(root_len, dir.size()))});
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) Die("lstat " + path + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) continue;
    if (kIgnored.count(name)) continue;
    if (S_ISDIR(st.st_mode)) {
      Walk(path, out, plan, root_len);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    std::string suffix = SuffixOf(name);
    char kind = 0;
    if (kWhite.count(suffix)) kind = 'W';
    else if (!kBlack.count(suffix)) kind = ContentSelects(path) ? 'S' : 'P';
    if (kind == 'W' || kind == 'S') out->push_back(path);
    if (plan && kind) plan->push_back({kind, path.substr(root_len)});
  }
}

void AppendUtf8(std::string* s, uint32_t cp) {
  if (cp < 0x80) {
    s->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads the JSON string starting at text[*i] == '"'; leaves *i past it.
std::string JsonString(const std::string& text, size_t* i) {
  std::string out;
  size_t p = *i + 1;
  auto hex4 = [&](size_t at) -> uint32_t {
    if (at + 4 > text.size()) Die("report: short \\u escape");
    return static_cast<uint32_t>(std::stoul(text.substr(at, 4), nullptr, 16));
  };
  while (true) {
    if (p >= text.size()) Die("report: unterminated string");
    char c = text[p];
    if (c == '"') break;
    if (c != '\\') {
      out.push_back(c);
      ++p;
      continue;
    }
    if (p + 1 >= text.size()) Die("report: bad escape");
    char e = text[p + 1];
    p += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        uint32_t cp = hex4(p);
        p += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && p + 6 <= text.size() && text[p] == '\\' &&
            text[p + 1] == 'u') {
          uint32_t lo = hex4(p + 2);
          if (lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            p += 6;
          }
        }
        AppendUtf8(&out, cp);
        break;
      }
      default: Die(std::string("report: bad escape \\") + e);
    }
  }
  *i = p + 1;
  return out;
}

// The whole of the file `path`; dies when it cannot be read.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value of --jobs: 1 to 100000.
int JobsValue(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 1 || v > 100000) Die(std::string("bad --jobs ") + text);
  return static_cast<int>(v);
}

// The values of every "file_path" member, in document order.
std::vector<std::string> ReportPaths(const std::string& report) {
  const std::string text = ReadWhole(report);
  std::vector<std::string> paths;
  bool want_value = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c != '"') {
      if (c != ':' && c != ' ' && c != '\n' && c != '\t' && c != '\r') want_value = false;
      ++i;
      continue;
    }
    std::string s = JsonString(text, &i);
    if (want_value) {
      paths.push_back(std::move(s));
      want_value = false;
      continue;
    }
    size_t j = i;
    while (j < text.size() &&
           (text[j] == ' ' || text[j] == '\n' || text[j] == '\t' || text[j] == '\r'))
      ++j;
    want_value = s == "file_path" && j < text.size() && text[j] == ':';
  }
  return paths;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int Select(const std::string& report, std::string tree, const std::string& list) {
  while (tree.size() > 1 && tree.back() == '/') tree.pop_back();
  std::vector<std::string> from_report;
  for (std::string& rel : ReportPaths(report)) {
    from_report.push_back(!rel.empty() && rel[0] == '/' ? rel : tree + "/" + rel);
  }
  std::vector<std::string> walked;
  Walk(tree, &walked);

  int status = 0;
  if (from_report != walked) {
    std::set<std::string> a(from_report.begin(), from_report.end());
    std::set<std::string> b(walked.begin(), walked.end());
    std::vector<std::string> only_report, only_walk;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_report));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_walk));
    if (only_report.empty() && only_walk.empty() && a.size() == from_report.size()) {
      std::fprintf(stderr, "selection: the report lists the same %zu files in another order\n",
                   a.size());
    } else {
      status = 3;
      std::fprintf(stderr,
                   "selection DIFFERS: report %zu files, rules %zu files; %zu only in the report, "
                   "%zu only by the rules, %zu listed twice\n",
                   from_report.size(), walked.size(), only_report.size(), only_walk.size(),
                   from_report.size() - a.size());
      for (size_t k = 0; k < only_report.size() && k < 10; ++k)
        std::fprintf(stderr, "  only in the report: %s\n", Printable(only_report[k]).c_str());
      for (size_t k = 0; k < only_walk.size() && k < 10; ++k)
        std::fprintf(stderr, "  only by the rules:  %s\n", Printable(only_walk[k]).c_str());
    }
  }
  const std::vector<std::string>& use = status == 0 ? from_report : walked;
  FILE* f = std::fopen(list.c_str(), "wb");
  if (!f) Die("cannot write " + list);
  uint64_t total = 0, largest = 0;
  for (const std::string& p : use) {
    std::fwrite(p.c_str(), 1, p.size() + 1, f);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) Die("stat " + p + ": " + std::strerror(errno));
    total += static_cast<uint64_t>(st.st_size);
    largest = std::max(largest, static_cast<uint64_t>(st.st_size));
  }
  if (std::fclose(f) != 0) Die("cannot write " + list);
  std::printf("%zu %llu %llu\n", use.size(), static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(largest));
  return status;
}

int TimeIt(const std::string& out, char** argv) {
  struct timespec t0, t1;
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = ::fork();
  if (pid < 0) Die(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::execvp(argv[0], argv);
    std::fprintf(stderr, "bench_tool: exec %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0) {
    if (errno != EINTR) Die(std::string("waitpid: ") + std::strerror(errno));
  }
  ::clock_gettime(CLOCK_MONOTONIC, &t1);
  double secs = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
  FILE* f = std::fopen(out.c_str(), "w");
  if (!f) Die("cannot write " + out);
  std::fprintf(f, "%.6f\n", secs);
  std::fclose(f);
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  return 128 + (WIFSIGNALED(ws) ? WTERMSIG(ws) : 0);
}

int Resident(const std::string& list, uint64_t every) {
  FILE* f = std::fopen(list.c_str(), "rb");
  if (!f) Die("cannot read " + list);
  const long page = ::sysconf(_SC_PAGESIZE);
  uint64_t resident = 0, total = 0, index = 0;
  std::string path;
  std::vector<unsigned char> pages;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c != 0) {
      path.push_back(static_cast<char>(c));
      continue;
    }
    if (index++ % every != 0) {
      path.clear();
      continue;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) Die("open " + path + ": " + std::strerror(errno));
    total += static_cast<uint64_t>(st.st_size);
    if (st.st_size > 0) {
      const size_t len = static_cast<size_t>(st.st_size);
      void* m = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
      if (m == MAP_FAILED) Die("mmap " + path + ": " + std::strerror(errno));
      pages.resize((len + page - 1) / page);
      if (::mincore(m, len, pages.data()) != 0)
        Die("mincore " + path + ": " + std::strerror(errno));
      for (size_t i = 0; i < pages.size(); ++i) {
        if (pages[i] & 1) resident += std::min<uint64_t>(page, len - i * page);
      }
      ::munmap(m, len);
    }
    ::close(fd);
    path.clear();
  }
  std::fclose(f);
  std::printf("%llu %llu\n", static_cast<unsigned long long>(resident),
              static_cast<unsigned long long>(total));
  return 0;
}

int Plan(std::string tree, const std::string& out) {
  while (tree.size() > 1 && tree.back() == '/') tree.pop_back();
  std::vector<std::string> selected;
  std::vector<PlanItem> plan;
  Walk(tree, &selected, &plan, tree.size());
  FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) Die("cannot write " + out);
  uint64_t count[256] = {}, whole_bytes = 0;
  for (const PlanItem& item : plan) {
    std::fputc(item.kind, f);
    std::fwrite(item.path.c_str(), 1, item.path.size() + 1, f);
    count[static_cast<unsigned char>(item.kind)]++;
    if (item.kind == 'S' || item.kind == 'W') {
      struct stat st;
      std::string path = tree + item.path;
      if (::stat(path.c_str(), &st) != 0) Die("stat " + path + ": " + std::strerror(errno));
      whole_bytes += static_cast<uint64_t>(st.st_size);
    }
  }
  if (std::fclose(f) != 0) Die("cannot write " + out);
  std::printf(
      "%llu %llu %llu %llu %llu\n", static_cast<unsigned long long>(count['D']),
      static_cast<unsigned long long>(count['P']), static_cast<unsigned long long>(count['S']),
      static_cast<unsigned long long>(count['W']), static_cast<unsigned long long>(whole_bytes));
  return 0;
}

// Reads into buf until it has len bytes or the file ends; false on an error.
bool ReadSome(int fd, char* buf, size_t len, size_t* got) {
  *got = 0;
  while (true) {
    ssize_t n = ::read(fd, buf, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    *got = static_cast<size_t>(n);
    return true;
  }
}

int ReadList(int argc, char** argv) {
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int i = 0;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opt = argv[i];
    if (opt == "--jobs" && i + 1 < argc) {
      jobs = JobsValue(argv[++i]);
    } else {
      Die("unknown option " + opt);
    }
  }
  if (argc - i != 1) Die("usage: bench_tool read [--jobs N] LIST");
  const std::string list = argv[i];
  std::vector<std::string> paths;
  {
    const std::string text = ReadWhole(list);
    for (size_t p = 0; p < text.size();) {
      size_t end = text.find('\0', p);
      if (end == std::string::npos) Die(list + ": not a NUL-separated list");
      paths.push_back(text.substr(p, end - p));
      p = end + 1;
    }
  }
  constexpr size_t kChunk = 256 * 1024;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> errors{0};
  std::mutex err_mu;
  auto work = [&] {
    std::unique_ptr<char[]> buf(new char[kChunk]);
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();) {
      int fd = ::open(paths[k].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      size_t got = 0;
      bool ok = fd >= 0;
      while (ok) {
        ok = ReadSome(fd, buf.get(), kChunk, &got);
        if (got == 0) break;
      }
      if (!ok && errors.fetch_add(1) < 5) {
        std::lock_guard<std::mutex> lock(err_mu);
        std::fprintf(stderr, "bench_tool read: %s: %s\n", paths[k].c_str(), std::strerror(errno));
      }
      if (fd >= 0) ::close(fd);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  if (errors.load() > 0) {
    std::fprintf(stderr, "bench_tool read: %llu files failed\n",
                 static_cast<unsigned long long>(errors.load()));
    return 1;
  }
  return 0;
}

int Replay(int argc, char** argv) {
  int jobs = 15;
  bool walk_only = false;
  int i = 0;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opt = argv[i];
    if (opt == "--walk-only") {
      walk_only = true;
    } else if (opt == "--jobs" && i + 1 < argc) {
      jobs = JobsValue(argv[++i]);
    } else {
      Die("unknown option " + opt);
    }
  }
  if (argc - i != 2) Die("usage: bench_tool replay [--jobs N] [--walk-only] PLAN ROOT");
  const std::string plan_path = argv[i], root = argv[i + 1];

  std::vector<PlanItem> plan;
  {
    const std::string text = ReadWhole(plan_path);
    for (size_t p = 0; p < text.size();) {
      size_t end = text.find('\0', p);
      if (end == std::string::npos) Die(plan_path + ": not a plan");
      if (!walk_only || text[p] == 'D') plan.push_back({text[p], text.substr(p + 1, end - p - 1)});
      p = end + 1;
    }
  }
  // Breadth first: a name can only be looked up once its directory has
  // been, so the plan's depth-first order would have the threads wait on one
  // another down each chain of directories. By depth, every directory a
  // request needs was taken up before it (walk order within a depth).
  std::stable_sort(plan.begin(), plan.end(), [](const PlanItem& a, const PlanItem& b) {
    return std::count(a.path.begin(), a.path.end(), '/') <
           std::count(b.path.begin(), b.path.end(), '/');
  });
  // Directories stay open (O_PATH) while their items are opened, and every
  // job may hold a file open.
  size_t dirs = 0;
  for (const PlanItem& item : plan) dirs += item.kind == 'D';
  // A big tree has more directories than the usual hard limit: root may
  // raise that too.
  const rlim_t need = static_cast<rlim_t>(dirs) + static_cast<rlim_t>(jobs) + 64;
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < need) {
    struct rlimit want = {need, std::max(rl.rlim_max, need)};
    if (::setrlimit(RLIMIT_NOFILE, &want) == 0) {
      rl = want;
    } else if (rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &rl);
    }
  }
  // Grow the descriptor table to its full size now: growing it while the
  // threads share it waits for an RCU grace period each time.
  const int top = static_cast<int>(
      std::min<uint64_t>(dirs + static_cast<uint64_t>(jobs) + 64, rl.rlim_cur - 1));
  if (::dup2(0, top) == top) ::close(top);

  constexpr size_t kProbe = 4096, kChunk = 256 * 1024;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> errors{0};
  std::mutex err_mu;
  auto fail = [&](const std::string& what, const std::string& path) {
    if (errors.fetch_add(1) < 5) {
      std::lock_guard<std::mutex> lock(err_mu);
      std::fprintf(stderr, "bench_tool replay: %s %s: %s\n", what.c_str(), path.c_str(),
                   std::strerror(errno));
    }
  };
  // Each name is looked up once, relative to its directory, as a walk that
  // opens what it lists does: a directory's item opens it with O_PATH (a
  // lookup, no open request) for its entries to be opened from, then lists
  // it. Full paths would have the kernel walk every directory above again,
  // and threads that meet a name another one is just looking up revalidate
  // it with a lookup of their own.
  std::unordered_map<std::string, size_t> dir_index;
  for (size_t k = 0; k < plan.size(); ++k) {
    if (plan[k].kind == 'D') dir_index.emplace(plan[k].path, k);
  }
  std::vector<size_t> parent(plan.size(), 0);
  for (size_t k = 0; k < plan.size(); ++k) {
    const std::string& path = plan[k].path;
    if (path.empty()) continue;  // the root
    size_t slash = path.rfind('/');
    auto it = dir_index.find(path.substr(0, slash == std::string::npos ? 0 : slash));
    if (it == dir_index.end() || it->second >= k)
      Die(plan_path + ": " + path + " comes before its directory");
    parent[k] = it->second;
  }
  constexpr int kPending = -1, kFailed = -2;
  // The O_PATH descriptor of each directory item, closed once the directory
  // is listed and each of its items has been opened from it: a big tree has
  // more directories than a process may hold open.
  std::unique_ptr<std::atomic<int>[]> dir_fd(new std::atomic<int>[plan.size()]);
  std::unique_ptr<std::atomic<size_t>[]> users(new std::atomic<size_t>[plan.size()]);
  for (size_t k = 0; k < plan.size(); ++k) {
    dir_fd[k].store(kPending);
    users[k].store(plan[k].kind == 'D' ? 1 : 0);
  }
  for (size_t k = 0; k < plan.size(); ++k) {
    if (!plan[k].path.empty()) users[parent[k]].fetch_add(1);
  }
  auto release = [&](size_t d) {
    if (users[d].fetch_sub(1) == 1) {
      const int fd = dir_fd[d].load();
      if (fd >= 0) ::close(fd);
    }
  };

  auto work = [&] {
    std::unique_ptr<char[]> buf(new char[kChunk]);
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < plan.size();) {
      const PlanItem& item = plan[k];
      const std::string name = item.path.substr(item.path.rfind('/') + 1);
      int at = AT_FDCWD;
      std::string rel = root;
      if (!item.path.empty()) {
        std::atomic<int>& p = dir_fd[parent[k]];
        int fd;
        while ((fd = p.load()) == kPending) p.wait(kPending);
        if (fd == kFailed) {
          if (item.kind == 'D') {
            dir_fd[k].store(kFailed);
            dir_fd[k].notify_all();
          }
          continue;  // its directory failed, and said so
        }
        at = fd;
        rel = name;
      }
      if (item.kind == 'D') {
        int pfd = ::openat(at, rel.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (pfd < 0) fail("open", root + item.path);
        if (!item.path.empty()) release(parent[k]);
        dir_fd[k].store(pfd < 0 ? kFailed : pfd);
        dir_fd[k].notify_all();
        if (pfd < 0) continue;
        DIR* d = nullptr;
        int lfd = ::openat(pfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lfd >= 0) d = ::fdopendir(lfd);
        if (!d) {
          fail("opendir", root + item.path);
          if (lfd >= 0) ::close(lfd);
          release(k);
          continue;
        }
        errno = 0;
        while (::readdir(d)) {
        }
        if (errno != 0) fail("readdir", root + item.path);
        ::closedir(d);
        release(k);
        continue;
      }
      int fd = ::openat(at, rel.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (!item.path.empty()) release(parent[k]);
      if (fd < 0) {
        fail("open", root + item.path);
        continue;
      }
      size_t got = 0;
      bool ok = true;
      if (item.kind != 'W') ok = ReadSome(fd, buf.get(), kProbe, &got);
      if (ok && item.kind != 'P') {
        do ok = ReadSome(fd, buf.get(), kChunk, &got);
        while (ok && got > 0);
      }
      if (!ok) fail("read", root + item.path);
      ::close(fd);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < jobs; ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < plan.size(); ++k) {
    if (dir_fd[k].load() >= 0) ::close(dir_fd[k].load());
  }
  if (errors.load() > 0) {
    std::fprintf(stderr, "bench_tool replay: %llu requests failed\n",
                 static_cast<unsigned long long>(errors.load()));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "select" && argc == 5) return Select(argv[2], argv[3], argv[4]);
  if (cmd == "timeit" && argc >= 4) return TimeIt(argv[2], argv + 3);
  if (cmd == "resident" && argc == 3) return Resident(argv[2], 1);
  if (cmd == "resident" && argc == 5 && std::strcmp(argv[2], "--every") == 0) {
    char* end = nullptr;
    unsigned long long every = std::strtoull(argv[3], &end, 10);
    if (*end != '\0' || every < 1) Die(std::string("bad --every ") + argv[3]);
    return Resident(argv[4], every);
  }
  if (cmd == "read") return ReadList(argc - 2, argv + 2);
  if (cmd == "plan" && argc == 4) return Plan(argv[2], argv[3]);
  if (cmd == "replay") return Replay(argc - 2, argv + 2);
  std::fprintf(stderr,
               "usage: bench_tool select REPORT TREE LIST\n"
               "       bench_tool timeit OUT CMD [ARG...]\n"
               "       bench_tool resident [--every K] LIST\n"
               "       bench_tool read [--jobs N] LIST\n"
               "       bench_tool plan TREE PLAN\n"
               "       bench_tool replay [--jobs N] [--walk-only] PLAN ROOT\n");
  return 2;
}
