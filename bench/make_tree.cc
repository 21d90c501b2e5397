// make_tree: writes a deterministic file tree for benchmarking tessary.
//
//   make_tree --mode small|large|build|million --out DIR [--seed S]
//             [--files N] [--big K] [--scale F] [--threads T]
//
//   small  a deep source-checkout-like tree of N files (default 300000) in
//          per-repository directories, each with its own .git folder full of
//          object files, mostly text sources, a few percent binaries, a set of
//          edge cases for the selection rules, and K files of 100-300 MB
//          (default one per 60000 files).
//   large  N files (default 300) totalling about 4 GB times F (default 1),
//          mostly white-listed or ELF, K of them (default N/75, at least 3)
//          of 120-400 MB times F.
//   build  a build's output tree of N files (default 300000), some 40 to a
//          directory: objects, dependency files, split debug info and
//          coverage notes per translation unit, an archive, shared library
//          or executable per target, CMake's text; about half of it
//          selected, the median size near 4 KB, about 1.4 GiB in all.
//   million
//          N small .so files (default 1000000), 1000 to a directory.
//
// The same options give the same tree, byte for byte: every choice is drawn
// from one std::mt19937_64 seeded with S, through the helpers below rather
// than the library's distributions (whose algorithms differ between
// implementations). File contents are slices of two pools (text without zero
// bytes, random bytes) with a per-file header, so a tree of gigabytes is
// written at disk speed.
//
// DIR.stamp records the options the tree was made with. When it matches, the
// tree is kept as it is; otherwise DIR is removed and made again. A DIR with
// no stamp beside it is never touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

constexpr uint64_t kKB = 1024, kMB = 1024 * 1024;
constexpr uint64_t kPoolSize = 32 * kMB;
constexpr int kMaxDirDepth = 8;  // directory levels below the tree root

[[noreturn]] void Die(const std::string& msg) {
  std::fprintf(stderr, "make_tree: %s\n", msg.c_str());
  std::exit(1);
}

struct Rng {
  std::mt19937_64 e;
  explicit Rng(uint64_t seed) : e(seed) {}
  uint64_t U64() { return e(); }
  double Unit() { return static_cast<double>(e() >> 11) * 0x1.0p-53; }
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : e() % n; }
  uint64_t Range(uint64_t lo, uint64_t hi) { return lo + Below(hi - lo + 1); }
  bool Chance(double p) { return Unit() < p; }
  double Normal() {
    double u1 = Unit(), u2 = Unit();
    if (u1 < 1e-300) u1 = 1e-300;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  }
  double LogNormal(double median, double sigma) { return median * std::exp(sigma * Normal()); }
  template <class T>
  const T& Pick(const std::vector<T>& v) { return v[Below(v.size())]; }
};

// What a file is filled with.
enum class Fill : uint8_t {
  kText,      // text pool: no zero byte anywhere
  kNoise,     // random bytes (zero bytes likely, not guaranteed, in the first KB)
  kElf,       // ELF header, then random bytes
  kZeroHead,  // random bytes with a zero byte guaranteed within the first KB
  kZeroLate,  // text for more than the first KB, then a zero byte
  kRaw,       // exactly the bytes in FileSpec::raw
};

struct FileSpec {
  std::string path;  // relative to the tree root
  Fill fill;
  uint64_t size;
  uint64_t offset;   // where in the pool the content starts
  uint32_t zero_at;  // kZeroHead / kZeroLate: the forced zero byte
  mode_t mode;
  std::string raw;
};

struct Plan {
  std::vector<std::string> dirs;                            // parents first
  std::vector<FileSpec> files;
  std::vector<std::pair<std::string, std::string>> links;  // target, link path
  std::unordered_set<std::string> taken;
  uint64_t hidden_files = 0;  // files under .git/.svn/.repo, or named so
  uint64_t write_chunk = 1;   // files a writing thread takes at a time

  bool Take(const std::string& p) { return taken.insert(p).second; }
  void Dir(const std::string& p) {
    if (!Take(p)) Die("duplicate directory " + p);
    dirs.push_back(p);
  }
  FileSpec& File(const std::string& p, Fill fill, uint64_t size, Rng& r, mode_t mode = 0644) {
    if (!Take(p)) Die("duplicate file " + p);
    FileSpec f{p, fill, size, r.Below(kPoolSize), 0, mode, {}};
    if (fill == Fill::kZeroHead)
      f.zero_at = static_cast<uint32_t>(r.Below(std::min<uint64_t>(size, 1024)));
    if (fill == Fill::kZeroLate) {
      if (f.size < 1100) f.size = 1100 + r.Below(3000);
      f.zero_at = static_cast<uint32_t>(1024 + r.Below(std::min<uint64_t>(f.size, 4096) - 1024));
    }
    files.push_back(std::move(f));
    return files.back();
  }
  void Raw(const std::string& p, std::string bytes, mode_t mode = 0644) {
    if (!Take(p)) Die("duplicate file " + p);
    uint64_t n = bytes.size();
    files.push_back(FileSpec{p, Fill::kRaw, n, 0, 0, mode, std::move(bytes)});
  }
  void Link(const std::string& target, const std::string& p) {
    if (!Take(p)) Die("duplicate link " + p);
    links.emplace_back(target, p);
  }
  // A name not yet used in `dir`: `stem` + `ext`, or with a number between.
  std::string Unique(const std::string& dir, const std::string& stem, const std::string& ext) {
    std::string base = dir.empty() ? "" : dir + "/";
    std::string p = base + stem + ext;
    for (int i = 2; taken.count(p); ++i) p = base + stem + "_" + std::to_string(i) + ext;
    return p;
  }
};

// ---------------------------------------------------------------- pools

struct Pools {
  std::string text, noise;  // kPoolSize bytes each
};

Pools MakePools(uint64_t seed) {
  Pools p;
  Rng r(seed ^ 0x9e3779b97f4a7c15ULL);
  p.noise.resize(kPoolSize);
  for (uint64_t i = 0; i < kPoolSize; i += 8) {
    uint64_t v = r.U64();
    std::memcpy(&p.noise[i], &v, 8);
  }
  static const std::vector<std::string> words = {
      "int", "return", "static", "const", "void", "if", "else", "for", "while", "struct",
      "class", "public", "private", "import", "package", "def", "self", "true", "false", "null",
      "nullptr", "auto", "std::string", "size_t", "uint32_t", "value", "result", "buffer", "count",
      "index", "name", "path", "config", "status", "error", "handle", "context", "request",
      "response", "mutex", "lock", "init", "close", "open", "read", "write", "data", "length",
      "=", "==", "!=", "+", "-", "*", "/", "&&", "||", "(", ")", "{", "}", "[", "]", ",", ";",
      "->", "::", "<", ">", "0", "1", "42", "0x7f", "1024", "\"%s\"", "\"ok\"", "TODO:", "#include",
      "<stdio.h>", "@Override", "final", "new", "this", "try", "catch", "throw", "switch", "case",
      "break", "continue", "default", "namespace", "template", "typename", "virtual", "override"};
  p.text.reserve(kPoolSize + 256);
  while (p.text.size() < kPoolSize) {
    uint64_t kind = r.Below(20);
    if (kind == 0) {
      p.text += '\n';
      continue;
    }
    p.text.append(2 * r.Below(5), ' ');
    if (kind == 1) p.text += "// ";
    uint64_t n = 1 + r.Below(10);
    for (uint64_t i = 0; i < n; ++i) {
      if (i) p.text += ' ';
      p.text += r.Pick(words);
    }
    static const char* ends[] = {";", " {", "", "}", ",", ";"};
    p.text += ends[r.Below(6)];
    p.text += '\n';
  }
  p.text.resize(kPoolSize);
  return p;
}

// ---------------------------------------------------------------- writing

void WriteAll(int fd, const char* p, uint64_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, std::min<uint64_t>(n, 1ULL << 30));
    if (w < 0) {
      if (errno == EINTR) continue;
      Die("write " + path + ": " + std::strerror(errno));
    }
    p += w;
    n -= static_cast<uint64_t>(w);
  }
}

void WriteFile(const std::string& root, uint64_t index, const FileSpec& f, const Pools& pools) {
  std::string path = root + "/" + f.path;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, f.mode);
  if (fd < 0) Die("open " + path + ": " + std::strerror(errno));
  if (f.fill == Fill::kRaw) {
    WriteAll(fd, f.raw.data(), f.raw.size(), path);
    ::close(fd);
    return;
  }
  const std::string& pool =
      (f.fill == Fill::kText || f.fill == Fill::kZeroLate) ? pools.text : pools.noise;
  // The head (up to 4 KB) is built in memory so that a header and the forced
  // zero byte can be laid over the pool's bytes.
  uint64_t head_len = std::min<uint64_t>(f.size, 4096);
  std::string head(head_len, '\0');
  uint64_t off = f.offset;
  for (uint64_t i = 0; i < head_len; ++i) {
    head[i] = pool[off];
    off = off + 1 == kPoolSize ? 0 : off + 1;
  }
  std::string header;
  switch (f.fill) {
    case Fill::kText:
    case Fill::kZeroLate:
      header = "/* " + f.path + " #" + std::to_string(index) + " */\n";
      break;
    case Fill::kElf: {
      static const unsigned char elf[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0,
                                          0,    0,   0,   0,   3, 0, 0x3e, 0, 1, 0, 0, 0};
      header.assign(reinterpret_cast<const char*>(elf), sizeof elf);
      header += "#" + std::to_string(index);
      break;
    }
    case Fill::kNoise:
    case Fill::kZeroHead:
      header = "#" + std::to_string(index) + "#";
      break;
    case Fill::kRaw:
      break;
  }
  std::memcpy(head.data(), header.data(), std::min<uint64_t>(header.size(), head_len));
  if (f.fill == Fill::kZeroHead || f.fill == Fill::kZeroLate) {
    if (f.zero_at < head_len) head[f.zero_at] = '\0';
  }
  WriteAll(fd, head.data(), head_len, path);
  uint64_t left = f.size - head_len;
  while (left > 0) {
    uint64_t n = std::min(left, kPoolSize - off);
    WriteAll(fd, pool.data() + off, n, path);
    left -= n;
    off = (off + n) % kPoolSize;
  }
  if (::close(fd) != 0) Die("close " + path + ": " + std::strerror(errno));
}

// ---------------------------------------------------------------- small

struct SuffixKind {
  std::string ext;  // with the dot, or "" for none
  double weight;
  Fill fill;
  double median;  // bytes
  double sigma;
};

// File kinds of a repository, by the language it is mostly written in. Text
// sources dominate; a small share are binaries that tessary selects (.so, .a,
// .bin, .apk, ELF without a suffix or with an unlisted one, unlisted suffixes
// whose first KB holds a zero byte).
std::vector<SuffixKind> Profile(const std::string& lang) {
  const double T = 2200, TS = 1.0;  // text: median, sigma
  const double B = 16000, BS = 1.3;  // binaries
  std::vector<SuffixKind> common = {
      {".txt", 2.5, Fill::kText, T, TS},    {".md", 2, Fill::kText, T, TS},
      {".json", 1.5, Fill::kText, T, TS},   {".xml", 3, Fill::kText, T, TS},
      {".png", 3, Fill::kNoise, 2500, 1.3}, {".yaml", 1, Fill::kText, 1200, 1.0},
      {"", 3, Fill::kText, T, TS},          {".sh", 1, Fill::kText, 1500, 1.0},
      {".html", 0.8, Fill::kText, T, TS},   {".in", 0.4, Fill::kText, T, TS},
      {".cfg", 0.3, Fill::kText, 800, 1.0}, {".conf", 0.2, Fill::kText, 800, 1.0},
      {".log", 0.1, Fill::kText, T, TS},    {".jpg", 0.4, Fill::kNoise, 20000, 1.2},
      {".gif", 0.15, Fill::kNoise, 3000, 1.0}, {".ico", 0.1, Fill::kNoise, 2000, 0.8},
      {".pdf", 0.1, Fill::kNoise, 80000, 1.2}, {".zip", 0.15, Fill::kNoise, B, BS},
      {".gz", 0.15, Fill::kNoise, B, BS},   {".dat", 0.2, Fill::kNoise, 8000, 1.5},
      {".crt", 0.05, Fill::kText, 1800, 0.3}, {".pk8", 0.05, Fill::kNoise, 1200, 0.2},
      {".ttf", 0.05, Fill::kNoise, 60000, 1.0}, {".ogg", 0.05, Fill::kNoise, 40000, 1.0},
      {".svg", 0.4, Fill::kText, T, TS},    {".properties", 0.3, Fill::kText, 600, 1.0},
      {".toml", 0.2, Fill::kText, 700, 1.0},
      // selected
      {".so", 0.45, Fill::kElf, B, BS},     {".a", 0.25, Fill::kNoise, B, BS},
      {".bin", 0.15, Fill::kNoise, B, BS},  {".apk", 0.04, Fill::kZeroHead, B * 4, BS},
      {"", 0.25, Fill::kElf, B, BS},        {".jar", 0.25, Fill::kZeroHead, B, BS},
      {".ko", 0.04, Fill::kElf, B, BS},     {".dex", 0.08, Fill::kZeroHead, B, BS},
      {".1", 0.08, Fill::kElf, B, BS},      {".mo", 0.06, Fill::kZeroHead, 9000, 1.0},
      {".img", 0.03, Fill::kZeroHead, B * 4, BS},
      // near misses: not selected
      {".o", 0.3, Fill::kElf, 9000, 1.3},   {".pyc", 0.15, Fill::kNoise, 4000, 1.0},
      {".class", 0.2, Fill::kNoise, 3000, 1.0}, {".raw", 0.03, Fill::kZeroLate, 6000, 0.8},
  };
  std::vector<SuffixKind> own;
  if (lang == "cpp") {
    own = {{".c", 14, Fill::kText, T, TS},   {".h", 16, Fill::kText, T, TS},
           {".cpp", 8, Fill::kText, T, TS},  {".cc", 12, Fill::kText, T, TS},
           {".hpp", 2, Fill::kText, T, TS},  {".S", 0.6, Fill::kText, T, TS},
           {".mk", 1.5, Fill::kText, 900, 1}, {".bp", 1.5, Fill::kText, 1500, 1},
           {".py", 2, Fill::kText, T, TS},   {".cmake", 0.4, Fill::kText, T, TS},
           {".rc", 0.5, Fill::kText, 700, 1}, {".proto", 1, Fill::kText, T, TS},
           {".ll", 0.2, Fill::kText, T, TS}};
  } else if (lang == "java") {
    own = {{".java", 34, Fill::kText, T, TS}, {".kt", 5, Fill::kText, T, TS},
           {".xml", 12, Fill::kText, 1500, 1.1}, {".png", 6, Fill::kNoise, 2500, 1.3},
           {".aidl", 1.2, Fill::kText, 1500, 1}, {".bp", 1.5, Fill::kText, 1500, 1},
           {".mk", 0.6, Fill::kText, 900, 1}, {".gradle", 0.4, Fill::kText, 900, 1},
           {".proto", 0.6, Fill::kText, T, TS}, {".cc", 1.5, Fill::kText, T, TS},
           {".h", 1, Fill::kText, T, TS}};
  } else if (lang == "python") {
    own = {{".py", 40, Fill::kText, T, TS}, {".txt", 4, Fill::kText, T, TS},
           {".json", 3, Fill::kText, T, TS}, {".cfg", 1, Fill::kText, 700, 1},
           {".pyc", 2, Fill::kNoise, 4000, 1}, {".c", 2, Fill::kText, T, TS},
           {".h", 1, Fill::kText, T, TS}};
  } else if (lang == "web") {
    own = {{".js", 22, Fill::kText, T * 1.5, 1.3}, {".ts", 12, Fill::kText, T, TS},
           {".html", 5, Fill::kText, T, TS}, {".css", 4, Fill::kText, T, TS},
           {".json", 5, Fill::kText, T, TS}, {".png", 4, Fill::kNoise, 2500, 1.3},
           {".svg", 2, Fill::kText, T, TS}};
  } else if (lang == "go") {
    own = {{".go", 40, Fill::kText, T * 1.5, TS}, {".mod", 1, Fill::kText, 500, 0.5},
           {".sum", 1, Fill::kText, 4000, 1}, {".s", 0.6, Fill::kText, T, TS}};
  } else if (lang == "rust") {
    own = {{".rs", 40, Fill::kText, T * 1.5, TS}, {".toml", 2, Fill::kText, 700, 1},
           {".lock", 0.5, Fill::kText, 20000, 1}};
  } else if (lang == "prebuilt") {
    own = {{".so", 14, Fill::kElf, B * 1.5, 1.4}, {".a", 8, Fill::kNoise, B * 1.5, 1.4},
           {"", 8, Fill::kElf, B * 1.5, 1.4},      {".jar", 5, Fill::kZeroHead, B, BS},
           {".bin", 2, Fill::kNoise, B, BS},      {".zip", 2, Fill::kNoise, B * 2, BS},
           {".txt", 3, Fill::kText, T, TS},       {".bp", 3, Fill::kText, 1500, 1},
           {".h", 12, Fill::kText, T, TS},        {".py", 3, Fill::kText, T, TS},
           {".o", 2, Fill::kElf, 9000, 1.3},      {".tgz", 0.5, Fill::kNoise, B, BS},
           {".apk", 1, Fill::kZeroHead, B * 8, BS}, {".img", 0.3, Fill::kZeroHead, B * 8, BS}};
  }
  // Mix: the repository's own kinds take about 70% of its files.
  double own_sum = 0, common_sum = 0;
  for (auto& k : own) own_sum += k.weight;
  for (auto& k : common) common_sum += k.weight;
  std::vector<SuffixKind> out;
  for (auto k : own) out.push_back((k.weight *= 70.0 / own_sum, k));
  for (auto k : common) out.push_back((k.weight *= (own.empty() ? 100.0 : 30.0) / common_sum, k));
  return out;
}

const std::vector<std::string> kWords = {
    "audio", "binder", "camera", "codec", "core", "crypto", "display", "event", "file",
    "graphics", "hal", "input", "jni", "keystore", "layout", "log", "media", "memory", "net",
    "power", "proto", "render", "sensor", "service", "shell", "stream", "surface", "thermal",
    "trace", "usb", "util", "view", "vold", "wifi", "window", "zygote", "parser", "buffer",
    "socket", "cache", "config", "device", "driver", "engine", "format", "helper", "loader",
    "manager", "module", "policy", "queue", "reader", "registry", "scheduler", "session",
    "storage", "task", "thread", "timer", "token", "writer", "bluetooth", "battery", "clock",
    "dns", "font", "gpu", "hash", "image", "json", "kernel", "locale", "mount", "nfc", "ota",
    "package", "radio", "sqlite", "tls", "ui", "vibrator", "webview", "xml", "zip"};

const std::vector<std::string> kDirWords = {
    "src", "include", "lib", "test", "tests", "java", "com", "android", "internal", "util",
    "core", "res", "values", "layout", "drawable-hdpi", "main", "jni", "native", "common",
    "base", "impl", "api", "docs", "examples", "third_party", "tools", "scripts", "config",
    "platform", "arm64", "x86_64", "server", "client", "proto", "aidl", "hal", "default",
    "service", "media", "graphics", "net", "os", "app", "view", "widget", "content", "provider",
    "data", "fuzz", "bench", "host", "target", "libs", "utils", "private", "public", "v1",
    "v2", "1.0", "aidl_api", "generated", "testdata", "assets", "kotlin", "cmd", "pkg"};

const std::vector<std::string> kPlainNames = {
    "Makefile", "README", "LICENSE", "NOTICE", "OWNERS", "MODULE_LICENSE_APACHE2",
    "configure", "Kconfig", "AUTHORS", "ChangeLog", "CleanSpec", "PREUPLOAD", "METADATA",
    "TEST_MAPPING", "Doxyfile", "COPYING", "INSTALL", "TODO"};

std::string CamelWord(const std::string& w) {
  std::string s = w;
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string Stem(Rng& r, const SuffixKind& k, const std::string& lang) {
  if (k.ext.empty()) {
    if (k.fill == Fill::kElf) return r.Pick(kWords) + (r.Chance(0.5) ? "d" : "_" + r.Pick(kWords));
    return r.Pick(kPlainNames);
  }
  if (k.ext == ".so" || k.ext == ".a" || k.ext == ".1")
    return "lib" + r.Pick(kWords) + r.Pick(kWords);
  if (lang == "java" && (k.ext == ".java" || k.ext == ".kt" || k.ext == ".aidl"))
    return CamelWord(r.Pick(kWords)) + CamelWord(r.Pick(kWords)) +
           (r.Chance(0.3) ? "Test" : (r.Chance(0.3) ? "Impl" : ""));
  return r.Pick(kWords) + "_" + r.Pick(kWords);
}

struct SmallGen {
  Plan& plan;
  Rng& r;
  uint64_t size_cap = 24 * kMB;

  std::string Ext(const SuffixKind& k) { return k.ext == ".1" ? ".so.1" : k.ext; }

  void SourceFile(const std::string& dir, const std::vector<SuffixKind>& kinds,
                  const std::string& lang, double total_weight) {
    double x = r.Unit() * total_weight;
    const SuffixKind* k = &kinds.back();
    for (const auto& c : kinds) {
      if ((x -= c.weight) < 0) {
        k = &c;
        break;
      }
    }
    uint64_t size = static_cast<uint64_t>(r.LogNormal(k->median, k->sigma));
    size = std::min(size, size_cap);
    if (k->fill != Fill::kText && size < 64) size = 64;
    if (r.Chance(0.003)) size = 0;  // a few empty files
    std::string p = plan.Unique(dir, Stem(r, *k, lang), Ext(*k));
    mode_t mode = (k->fill == Fill::kElf && k->ext.empty()) ? 0755 : 0644;
    plan.File(p, k->fill, size, r, mode);
  }

  // Lays `budget` files in `dir` and below it.
  void Fill(const std::string& dir, int depth, uint64_t budget,
            const std::vector<SuffixKind>& kinds, const std::string& lang, double total_weight) {
    if (budget == 0) return;
    uint64_t here;
    if (depth >= kMaxDirDepth || budget <= 6) {
      here = budget;
    } else if (r.Chance(0.12)) {
      here = 0;  // a directory of directories
    } else {
      here = std::min<uint64_t>(budget,
                                1 + r.Below(std::min<uint64_t>(budget, r.Chance(0.1) ? 120 : 24)));
    }
    for (uint64_t i = 0; i < here; ++i) SourceFile(dir, kinds, lang, total_weight);
    uint64_t rest = budget - here;
    if (rest == 0) return;
    uint64_t fan = 1 + r.Below(r.Chance(0.15) || rest > 3000 ? 30 : 8);
    uint64_t nsub = std::max<uint64_t>(1, std::min<uint64_t>(fan, rest / 3));
    std::vector<double> w(nsub);
    double sum = 0;
    for (auto& x : w) sum += (x = std::exp(1.1 * r.Normal()));
    std::vector<uint64_t> share(nsub, 1);
    uint64_t left = rest - nsub;
    uint64_t given = 0;
    for (uint64_t i = 0; i < nsub; ++i) {
      uint64_t s = static_cast<uint64_t>(static_cast<double>(left) * w[i] / sum);
      share[i] += s;
      given += s;
    }
    share[r.Below(nsub)] += left - given;
    for (uint64_t i = 0; i < nsub; ++i) {
      std::string sub = plan.Unique(dir, r.Pick(kDirWords), "");
      plan.Dir(sub);
      Fill(sub, depth + 1, share[i], kinds, lang, total_weight);
    }
  }

  std::string Hex(size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s(n, '0');
    for (auto& c : s) c = digits[r.Below(16)];
    return s;
  }

  // A repository's .git folder: the usual small files, a pack, and `loose`
  // loose objects. Returns the number of files written.
  uint64_t GitDir(const std::string& git, uint64_t loose, uint64_t repo_bytes) {
    plan.Dir(git);
    uint64_t n = 0;
    auto text = [&](const std::string& p, uint64_t size) {
      plan.File(p, Fill::kText, size, r);
      ++n;
    };
    text(git + "/HEAD", 21);
    text(git + "/config", 300);
    text(git + "/description", 73);
    text(git + "/packed-refs", 200 + r.Below(4000));
    plan.File(git + "/index", Fill::kNoise, 64 + repo_bytes / 400, r);
    ++n;
    for (const char* d : {"/hooks", "/info", "/logs", "/refs", "/refs/heads", "/refs/tags",
                          "/objects", "/objects/pack", "/objects/info"})
      plan.Dir(git + d);
    for (const char* h : {"pre-commit.sample", "commit-msg.sample", "pre-push.sample"})
      text(git + "/hooks/" + h, 500 + r.Below(3000));
    text(git + "/info/exclude", 240);
    text(git + "/logs/HEAD", 200 + r.Below(2000));
    text(git + "/refs/heads/main", 41);
    std::string pack = git + "/objects/pack/pack-" + Hex(40);
    plan.File(pack + ".pack", Fill::kNoise, std::min<uint64_t>(16 * kMB, 4096 + repo_bytes / 12),
              r);
    plan.File(pack + ".idx", Fill::kNoise, 1100 + repo_bytes / 2000, r);
    n += 2;
    std::vector<std::string> fanout;
    for (uint64_t i = 0; i < loose; ++i) {
      std::string d = git + "/objects/" + Hex(2);
      if (!plan.taken.count(d)) plan.Dir(d);
      uint64_t size = 30 + static_cast<uint64_t>(r.LogNormal(450, 1.0));
      plan.File(plan.Unique(d, Hex(38), ""), Fill::kNoise, size, r, 0444);
      ++n;
    }
    return n;
  }
};

constexpr uint64_t kGitFixedFiles = 13;  // what GitDir writes besides loose objects

// Files whose selection follows from the rules' corner cases.
uint64_t EdgeCases(Plan& plan, Rng& r, const std::string& dir) {
  size_t before = plan.files.size();
  std::string elf("\x7f" "ELF\x02\x01\x01", 7);
  auto path = [&](const std::string& n) { return dir + "/" + n; };
  plan.Dir(dir);
  plan.Raw(path("zero_at_1023.raw"), std::string(1023, 'a') + std::string(1, '\0') + "tail\n");
  plan.Raw(path("zero_at_1024.raw"), std::string(1024, 'a') + std::string(1, '\0') + "tail\n");
  plan.Raw(path("elf_magic_only"), "\x7f" "ELF");
  plan.Raw(path("elf_partial"), "\x7f" "EL");
  plan.Raw(path("elf_late.raw"), " \x7f" "ELF not at the start\n");
  plan.Raw(path("elf_in_text.txt"), elf + std::string(1, '\0') + "x");
  plan.Raw(path("elf_in_object.o"), elf + std::string(100, '\0'));
  plan.Raw(path("empty.so"), "");
  plan.Raw(path("empty_noext"), "");
  plan.Raw(path("UPPER.SO"), "upper-case suffixes are not the white-listed ones\n");
  plan.Raw(path("upper_zero.SO"), std::string("z\0z", 3));
  plan.Raw(path("image.GIF"), elf + std::string(10, '\0'));
  plan.Raw(path("image.Gif"), "not the black-listed GIF\n");
  plan.Raw(path("text.so.txt"), elf);
  plan.Raw(path("archive.tar.gz"), elf + std::string(10, '\0'));
  plan.Raw(path("libversioned.so.1"), elf + "v1");
  plan.Raw(path("trailingdot."), elf + "dot");
  plan.Raw(path(".hidden"), std::string("hid\0den", 7));
  plan.Raw(path(".hidden.so"), "hidden but white-listed\n");
  plan.Raw(path("with space.bin"), "a name with a space\n");
  plan.Raw(path("quote\"name.so"), "a name with a quote\n");
  plan.Raw(path("back\\slash.a"), "a name with a backslash\n");
  plan.Raw(path("tab\tname.apk"), "a name with a tab\n");
  plan.Raw(path("utf8-\xc3\xbcnic\xc3\xb8" "de-\xe5\x90\x8d.so"), "a UTF-8 name\n");
  plan.Raw(path("dup_one.so"), "the same bytes twice\n");
  plan.Raw(path("dup_two.bin"), "the same bytes twice\n");
  plan.Raw(path("crlf\r.bin"), "a name with a carriage return\n");
  plan.Link("elf_magic_only", path("link_to_elf"));
  plan.Link("nowhere.so", path("dangling.so"));
  plan.Link("..", path("link_to_parent"));
  // A directory with a suffix is still a directory.
  plan.Dir(path("looks_like_file.so"));
  plan.Raw(path("looks_like_file.so/inner.so"), "inner\n");
  // A .git file (as a submodule or worktree has) is itself not listed; the
  // rest of its directory is.
  plan.Dir(path("submodule"));
  plan.Raw(path("submodule/-before.bin"), "sorts before .git\n");
  plan.Raw(path("submodule/.clang-format"), "BasedOnStyle: Google\n");
  plan.Raw(path("submodule/.git"), "gitdir: ../../.git/modules/submodule\n");
  plan.Raw(path("submodule/.gitmodules.so"), elf);
  plan.Raw(path("submodule/after.so"), elf);
  plan.Dir(path("submodule/zdir"));
  plan.Raw(path("submodule/zdir/deep.so"), elf);
  plan.hidden_files += 1;
  // A .repo file the same; a .git symbolic link is a link.
  plan.Dir(path("repo_file"));
  plan.Raw(path("repo_file/.repo"), "not a directory\n");
  plan.Raw(path("repo_file/hidden.so"), elf);
  plan.hidden_files += 1;
  plan.Dir(path("git_link"));
  plan.Link("../submodule", path("git_link/.git"));
  plan.Raw(path("git_link/seen.so"), elf);
  // Skipped directories.
  for (const char* d : {".svn", ".repo", ".git"}) {
    plan.Dir(path(d));
    plan.Raw(path(d) + "/inside.so", elf);
    plan.hidden_files += 1;
  }
  // Deep nesting.
  std::string deep = path("deep");
  for (int i = 0; i < 40; ++i) {
    plan.Dir(deep);
    deep += "/d" + std::to_string(i % 10);
  }
  plan.Dir(deep);
  plan.Raw(deep + "/bottom.so", elf + "bottom");
  (void)r;
  return plan.files.size() - before;
}

void PlanSmall(Plan& plan, uint64_t seed, uint64_t files, int64_t big_opt) {
  Rng r(seed);
  SmallGen g{plan, r};
  uint64_t nbig = big_opt >= 0 ? static_cast<uint64_t>(big_opt) : files / 60000;
  uint64_t edge = EdgeCases(plan, r, "development/testdata/selection");
  plan.dirs.insert(plan.dirs.begin(), "development/testdata");
  plan.dirs.insert(plan.dirs.begin(), "development");
  plan.taken.insert("development");
  plan.taken.insert("development/testdata");
  if (files < edge + nbig + 200) Die("--files is too small for a small tree (at least " +
                                     std::to_string(edge + nbig + 200) + ")");
  uint64_t remaining = files - edge - nbig;

  struct Cat {
    const char* dir;
    double weight;
    std::vector<std::string> langs;
  };
  const std::vector<Cat> cats = {
      {"external", 30, {"cpp", "cpp", "python", "web", "go", "rust", "java"}},
      {"frameworks", 14, {"java", "java", "cpp"}},
      {"packages/apps", 10, {"java"}},
      {"packages/modules", 8, {"java", "cpp"}},
      {"system", 10, {"cpp", "cpp", "cpp", "rust"}},
      {"hardware/interfaces", 5, {"cpp"}},
      {"device/acme", 4, {"cpp", "python"}},
      {"vendor/acme", 4, {"cpp", "java", "prebuilt"}},
      {"prebuilts", 5, {"prebuilt"}},
      {"tools", 5, {"python", "java", "python", "go"}},
      {"art", 2, {"cpp"}},
      {"bionic", 1, {"cpp"}},
      {"build", 2, {"go", "python"}},
      {"test", 2, {"python", "java"}},
  };
  double cat_sum = 0;
  for (auto& c : cats) cat_sum += c.weight;

  uint64_t nrepo = std::max<uint64_t>(6, remaining / 2000);
  struct Repo {
    std::string path, lang;
    double weight;
    uint64_t work = 0, loose = 0;
  };
  std::vector<Repo> repos;
  std::unordered_set<std::string> made_dirs = {"development", "development/testdata"};
  for (uint64_t i = 0; i < nrepo; ++i) {
    double x = r.Unit() * cat_sum;
    const Cat* c = &cats.back();
    for (auto& k : cats) {
      if ((x -= k.weight) < 0) {
        c = &k;
        break;
      }
    }
    std::string name = r.Pick(kWords);
    if (r.Chance(0.4)) name += "-" + r.Pick(kWords);
    if (r.Chance(0.25)) name = std::string(r.Pick(kWords)) + "/" + name;
    std::string p = std::string(c->dir) + "/" + name;
    for (int k = 2; plan.taken.count(p); ++k)
      p = std::string(c->dir) + "/" + name + std::to_string(k);
    // Parents of the repository (not repositories themselves).
    std::string acc;
    std::stringstream ss(p);
    std::string part;
    std::vector<std::string> parts;
    while (std::getline(ss, part, '/')) parts.push_back(part);
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      acc += (k ? "/" : "") + parts[k];
      if (made_dirs.insert(acc).second) plan.Dir(acc);
    }
    plan.Dir(p);
    made_dirs.insert(p);
    repos.push_back({p, r.Pick(c->langs), std::exp(1.0 * r.Normal())});
  }
  // Work-tree and .git files: about 80% / 20%, each repository at least a few.
  double wsum = 0;
  for (auto& rp : repos) wsum += rp.weight;
  uint64_t git_fixed = kGitFixedFiles * nrepo;
  uint64_t repo_top = 0;  // .gitignore etc. at each repository's top
  for (auto& rp : repos) repo_top += rp.lang == "prebuilt" ? 2 : 4;
  uint64_t repo_tool = std::max<uint64_t>(20, remaining / 400);  // the checkout's own .repo
  uint64_t svn = 30;
  uint64_t submodule = 24 * std::max<uint64_t>(1, nrepo / 40);
  uint64_t fixed = git_fixed + repo_top + repo_tool + svn + submodule;
  if (remaining < fixed + 10 * nrepo) Die("--files is too small for the repositories");
  uint64_t pool = remaining - fixed;
  uint64_t loose_total = pool / 6;
  uint64_t work_total = pool - loose_total;
  uint64_t work_given = 0, loose_given = 0;
  for (auto& rp : repos) {
    rp.work =
        5 + static_cast<uint64_t>(static_cast<double>(work_total - 5 * nrepo) * rp.weight / wsum);
    rp.loose = static_cast<uint64_t>(static_cast<double>(loose_total) * rp.weight / wsum);
    work_given += rp.work;
    loose_given += rp.loose;
  }
  auto biggest = std::max_element(repos.begin(), repos.end(),
                                  [](const Repo& a, const Repo& b) { return a.work < b.work; });
  biggest->work += work_total - work_given;
  biggest->loose += loose_total - loose_given;

  uint64_t sub_left = submodule;
  uint64_t sub_repos = std::max<uint64_t>(1, nrepo / 40);
  for (size_t i = 0; i < repos.size(); ++i) {
    Repo& rp = repos[i];
    auto kinds = Profile(rp.lang);
    double tw = 0;
    for (auto& k : kinds) tw += k.weight;
    size_t first_file = plan.files.size();
    if (rp.lang != "prebuilt") {
      plan.File(rp.path + "/.clang-format", Fill::kText, 400, r);
      plan.File(rp.path + "/OWNERS", Fill::kText, 120, r);
    }
    plan.File(rp.path + "/.gitignore", Fill::kText, 90, r);
    plan.File(rp.path + "/Android.bp", Fill::kText, 3000, r);
    g.Fill(rp.path, static_cast<int>(std::count(rp.path.begin(), rp.path.end(), '/')) + 1, rp.work,
           kinds, rp.lang, tw);
    uint64_t bytes = 0;
    for (size_t k = first_file; k < plan.files.size(); ++k) bytes += plan.files[k].size;
    uint64_t loose = rp.loose;
    plan.hidden_files += g.GitDir(rp.path + "/.git", loose, bytes);
    // A vendored checkout with a .git file, which alone is out of tessary's
    // sight.
    if (i < sub_repos && sub_left >= 24) {
      std::string sub = plan.Unique(rp.path, "third_party_" + r.Pick(kWords), "");
      plan.Dir(sub);
      plan.File(sub + "/.bazelrc", Fill::kText, 300, r);
      plan.File(sub + "/.git", Fill::kText, 60, r);
      for (int k = 0; k < 22; ++k) {
        const SuffixKind& sk = kinds[r.Below(kinds.size())];
        plan.File(
            plan.Unique(sub, Stem(r, sk, rp.lang), g.Ext(sk)), sk.fill,
            static_cast<uint64_t>(r.LogNormal(sk.median, sk.fill == Fill::kText ? 1.0 : 1.2)) + 64,
            r);
      }
      plan.hidden_files += 1;
      sub_left -= 24;
    }
  }
  // The leftovers of the fixed shares go to the biggest repository's top.
  uint64_t extra = sub_left;
  // An old Subversion checkout inside one repository.
  {
    const Repo& rp = repos[r.Below(repos.size())];
    std::string svn_dir = rp.path + "/.svn";
    plan.Dir(svn_dir);
    plan.File(svn_dir + "/wc.db", Fill::kNoise, 200 * kKB, r);
    plan.File(svn_dir + "/entries", Fill::kText, 3, r);
    plan.File(svn_dir + "/format", Fill::kText, 3, r);
    plan.Dir(svn_dir + "/pristine");
    for (uint64_t k = 0; k < svn - 3; ++k) {
      std::string d = svn_dir + "/pristine/" + g.Hex(2);
      if (!plan.taken.count(d)) plan.Dir(d);
      plan.File(plan.Unique(d, g.Hex(40), ".svn-base"), k % 3 ? Fill::kText : Fill::kElf,
                static_cast<uint64_t>(r.LogNormal(2600, 1.1)) + 64, r);
    }
    plan.hidden_files += svn;
  }
  // The checkout tool's own folder.
  {
    plan.Dir(".repo");
    plan.Dir(".repo/manifests");
    plan.File(".repo/manifest.xml", Fill::kText, 2000, r);
    plan.File(".repo/manifests/default.xml", Fill::kText, 90000, r);
    plan.Dir(".repo/project-objects");
    uint64_t left = repo_tool - 2;
    while (left > 0) {
      std::string po = plan.Unique(".repo/project-objects", r.Pick(kWords), ".git");
      plan.Dir(po);
      plan.Dir(po + "/objects");
      uint64_t n = std::min<uint64_t>(left, 1 + r.Below(200));
      for (uint64_t k = 0; k < n; ++k) {
        std::string d = po + "/objects/" + g.Hex(2);
        if (!plan.taken.count(d)) plan.Dir(d);
        plan.File(plan.Unique(d, g.Hex(38), ""), k % 7 ? Fill::kNoise : Fill::kElf,
                  30 + static_cast<uint64_t>(r.LogNormal(450, 1.0)), r, 0444);
      }
      left -= n;
    }
    plan.hidden_files += repo_tool;
  }
  for (uint64_t k = 0; k < extra; ++k)
    g.SourceFile(biggest->path, Profile(biggest->lang), biggest->lang, 100);
  // The big files: prebuilt images and libraries of 100-300 MB.
  if (nbig > 0) {
    std::string dir = "prebuilts/images";
    if (!plan.taken.count("prebuilts")) plan.Dir("prebuilts");
    plan.Dir(dir);
    struct Big {
      const char* name;
      Fill fill;
    };
    const std::vector<Big> kinds = {{"system.img", Fill::kZeroHead},
                                    {"libhuge_model.so", Fill::kElf},
                                    {"clang", Fill::kElf},
                                    {"firmware.bin", Fill::kNoise},
                                    {"sdk-bundle.zip", Fill::kNoise}};
    for (uint64_t k = 0; k < nbig; ++k) {
      const Big& b = kinds[k % kinds.size()];
      uint64_t size = (100 + r.Below(201)) * kMB + r.Below(kMB);
      std::string stem = b.name;
      std::string ext;
      if (auto dot = stem.rfind('.'); dot != std::string::npos) {
        ext = stem.substr(dot);
        stem.resize(dot);
      }
      plan.File(plan.Unique(dir, stem, ext), b.fill, size, r, b.fill == Fill::kElf ? 0755 : 0644);
    }
  }
  // A few symbolic links, as a checkout has.
  for (size_t i = 0; i < repos.size(); i += 7) {
    plan.Link("Android.bp", plan.Unique(repos[i].path, "Android.bp.link", ""));
    plan.Link("../../nowhere", plan.Unique(repos[i].path, "broken_link", ".so"));
    plan.Link(".", plan.Unique(repos[i].path, "self", ""));
  }
}

// ---------------------------------------------------------------- large

void PlanLarge(Plan& plan, uint64_t seed, uint64_t files, int64_t big_opt, double scale) {
  Rng r(seed);
  uint64_t nbig = big_opt >= 0 ? static_cast<uint64_t>(big_opt) : std::max<uint64_t>(3, files / 75);
  if (files < nbig + 10) Die("--files is too small for a large tree");
  const double target = 4e9 * scale;
  struct Kind {
    const char* dir;
    const char* ext;
    double weight;
    Fill fill;
  };
  const std::vector<Kind> kinds = {{"system/lib64", ".so", 26, Fill::kElf},
                                   {"system/lib", ".so", 12, Fill::kElf},
                                   {"vendor/lib64", ".so", 10, Fill::kElf},
                                   {"system/bin", "", 10, Fill::kElf},
                                   {"vendor/bin", "", 5, Fill::kElf},
                                   {"prebuilts/static", ".a", 10, Fill::kNoise},
                                   {"vendor/firmware", ".bin", 7, Fill::kNoise},
                                   {"system/app", ".apk", 6, Fill::kZeroHead},
                                   {"system/framework", ".jar", 3, Fill::kZeroHead},
                                   {"system/lib64/modules", ".ko", 2, Fill::kElf},
                                   {"out/images", ".img", 1, Fill::kZeroHead},
                                   {"out/dist", ".zip", 3, Fill::kNoise},
                                   {"out/dist", ".tar", 1, Fill::kNoise},
                                   {"docs", ".txt", 2, Fill::kText},
                                   {"etc", ".xml", 2, Fill::kText}};
  double wsum = 0;
  for (auto& k : kinds) wsum += k.weight;
  std::unordered_set<std::string> made;
  auto dirs_of = [&](const std::string& d) {
    std::string acc;
    std::stringstream ss(d);
    std::string part;
    while (std::getline(ss, part, '/')) {
      acc += (acc.empty() ? "" : "/") + part;
      if (made.insert(acc).second) plan.Dir(acc);
    }
  };
  std::vector<double> sizes;
  uint64_t regular = files - nbig;
  for (uint64_t i = 0; i < regular; ++i)
    sizes.push_back(std::clamp(r.LogNormal(3e6, 1.5), 4096.0, 95e6));
  std::vector<double> bigs;
  for (uint64_t i = 0; i < nbig; ++i) bigs.push_back(static_cast<double>(r.Range(120, 400)) * 1e6);
  double big_sum = 0, reg_sum = 0;
  for (double b : bigs) big_sum += b;
  for (double s : sizes) reg_sum += s;
  double factor = std::max(0.05, (4e9 - big_sum) / reg_sum);
  for (uint64_t i = 0; i < regular; ++i) {
    double x = r.Unit() * wsum;
    const Kind* k = &kinds.back();
    for (auto& c : kinds) {
      if ((x -= c.weight) < 0) {
        k = &c;
        break;
      }
    }
    double sz = sizes[i] * factor * scale;
    std::string dir = k->dir;
    std::string stem =
        std::string(std::strcmp(k->ext, ".so") == 0 || std::strcmp(k->ext, ".a") == 0 ? "lib"
                                                                                      : "") +
        r.Pick(kWords) + (r.Chance(0.5) ? "_" + r.Pick(kWords) : "");
    if (std::strcmp(k->ext, ".apk") == 0) {
      dir += "/" + CamelWord(r.Pick(kWords)) + CamelWord(r.Pick(kWords));
      if (plan.taken.count(dir)) dir += std::to_string(i);
    }
    if (k->fill == Fill::kText) sz = std::min(sz, 2e6);
    dirs_of(dir);
    plan.File(plan.Unique(dir, stem, k->ext), k->fill,
              std::max<uint64_t>(64, static_cast<uint64_t>(sz)), r,
              k->ext[0] == '\0' ? 0755 : 0644);
  }
  const std::vector<std::pair<std::string, Fill>> big_names = {
      {"out/images/system.img", Fill::kZeroHead}, {"system/lib64/libhuge_model.so", Fill::kElf},
      {"prebuilts/toolchain/bin/clang", Fill::kElf}, {"vendor/firmware/modem.bin", Fill::kNoise},
      {"out/images/vendor.img", Fill::kZeroHead}};
  for (uint64_t i = 0; i < nbig; ++i) {
    auto [name, fill] = big_names[i % big_names.size()];
    std::string dir = name.substr(0, name.rfind('/'));
    std::string base = name.substr(name.rfind('/') + 1);
    std::string ext;
    if (auto dot = base.rfind('.'); dot != std::string::npos) {
      ext = base.substr(dot);
      base.resize(dot);
    }
    dirs_of(dir);
    plan.File(plan.Unique(dir, base, ext), fill, static_cast<uint64_t>(bigs[i] * scale), r,
              fill == Fill::kElf ? 0755 : 0644);
  }
  (void)target;
}

// ---------------------------------------------------------------- build

// The output tree of a CMake build (Unix Makefiles) of a big C++ project,
// with split debug info and coverage on and the tests run once. Per
// translation unit: its object (.o: ELF, but black-listed), its dependency
// file (.o.d, text), its .dwo (ELF) and its .gcno (zero bytes from the
// start), and for some a .gcda the tests left. Per target: what it links to
// (an archive, a shared library, an executable, an .apk, or a firmware
// image with its .elf, .map and .hex), CMake's files about it and its JSON
// in the file API's reply. Per source directory: its Makefile and
// cmake_install.cmake. At the top: the cache, the compilation database,
// CMake's own folder with the compiler checks' a.out files, logs. About half
// of the files are selected; the median size is near 4 KB.
struct BuildGen {
  Plan& plan;
  Rng& r;
  std::unordered_set<std::string> made;         // directories planned
  std::unordered_set<std::string> source_dirs;  // those with CMake's files
  uint64_t units_total = 0;
  uint64_t targets = 0;

  // Plans d and any of its parents not planned yet.
  void Dirs(const std::string& d) {
    if (d.empty() || made.count(d)) return;
    size_t slash = d.rfind('/');
    if (slash != std::string::npos) Dirs(d.substr(0, slash));
    made.insert(d);
    plan.Dir(d);
  }

  // Whether d can be a directory: no file is planned at its path or a parent's.
  bool CanBeDir(std::string d) const {
    while (true) {
      if (plan.taken.count(d) && !made.count(d)) return false;
      size_t slash = d.rfind('/');
      if (slash == std::string::npos) return true;
      d.resize(slash);
    }
  }

  uint64_t Size(double median, double sigma, uint64_t lo, uint64_t hi) {
    return std::clamp<uint64_t>(static_cast<uint64_t>(r.LogNormal(median, sigma)), lo, hi);
  }

  void Text(const std::string& p, double median, double sigma = 0.6) {
    plan.File(p, Fill::kText, Size(median, sigma, 16, 64 * kMB), r);
  }

  std::string Hex(size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s(n, '0');
    for (auto& c : s) c = digits[r.Below(16)];
    return s;
  }

  // The files one translation unit leaves in `dir`; returns the object's size.
  uint64_t Unit(const std::string& dir, uint64_t* files) {
    static const std::vector<std::pair<const char*, double>> exts = {
        {".cc", 0.55}, {".cpp", 0.2}, {".c", 0.2}, {".S", 0.05}};
    double x = r.Unit();
    const char* ext = exts.back().first;
    for (const auto& [e, w] : exts) {
      if ((x -= w) < 0) {
        ext = e;
        break;
      }
    }
    std::string stem = r.Pick(kWords) + "_" + r.Pick(kWords);
    std::string base = dir + "/" + stem + ext;
    for (int k = 2; plan.taken.count(base + ".o"); ++k)
      base = dir + "/" + stem + "_" + std::to_string(k) + ext;
    const bool assembly = std::strcmp(ext, ".S") == 0;
    uint64_t object = Size(4000, 0.35, 600, 8 * kMB);
    plan.File(base + ".o", Fill::kElf, object, r);
    Text(base + ".o.d", 4000, 0.3);
    *files += 2;
    ++units_total;
    if (assembly) return object;
    if (r.Chance(0.97)) {
      plan.File(base + ".dwo", Fill::kElf, Size(4200, 0.35, 600, 8 * kMB), r);
      ++*files;
    }
    if (r.Chance(0.95)) {
      plan.File(base + ".gcno", Fill::kZeroHead, Size(3900, 0.3, 200, 4 * kMB), r);
      ++*files;
      if (r.Chance(0.3)) {
        plan.File(base + ".gcda", Fill::kZeroHead, Size(900, 0.5, 64, kMB), r);
        ++*files;
      }
    }
    return object;
  }

  // The first target in a source directory gives it CMake's files.
  uint64_t SourceDir(const std::string& dir) {
    if (!source_dirs.insert(dir).second) return 0;
    Dirs(dir + "/CMakeFiles");
    Text(dir + "/Makefile", 9000, 0.8);
    Text(dir + "/cmake_install.cmake", 1500, 0.4);
    Text(dir + "/CMakeFiles/progress.marks", 4, 0.2);
    Text(dir + "/CMakeFiles/CMakeDirectoryInformation.cmake", 650, 0.1);
    Text(".cmake/api/v1/reply/directory-" + Slug(dir) + "-RelWithDebInfo-" + Hex(20) + ".json",
         1200, 0.6);
    return 5;
  }

  static std::string Slug(const std::string& dir) {
    std::string s = dir;
    std::replace(s.begin(), s.end(), '/', '.');
    return s;
  }

  // The most files a target of `units` translation units may need.
  static uint64_t MostFiles(uint64_t units) { return 5 + 15 + 5 * units; }

  // One target in source directory `dir`, of `units` translation units, its
  // objects spread over directories below CMakeFiles/NAME.dir as its sources
  // are. Returns the files it planned.
  uint64_t Target(const std::string& dir, uint64_t units) {
    uint64_t files = SourceDir(dir);
    std::string name = r.Pick(kWords);
    if (r.Chance(0.6)) name += "_" + r.Pick(kWords);
    std::string tdir = dir + "/CMakeFiles/" + name + ".dir";
    for (int k = 2; plan.taken.count(tdir); ++k)
      tdir = dir + "/CMakeFiles/" + name + std::to_string(k) + ".dir";
    name = tdir.substr(tdir.rfind('/') + 1);
    name.resize(name.size() - 4);
    ++targets;
    Dirs(tdir);
    for (const char* f :
         {"DependInfo.cmake", "build.make", "cmake_clean.cmake", "compiler_depend.make",
          "compiler_depend.ts", "depend.make", "flags.make", "link.txt", "progress.make"}) {
      Text(tdir + "/" + f,
           std::strcmp(f, "build.make") == 0 ? 400.0 * static_cast<double>(units) : 700.0, 0.6);
    }
    Text(".cmake/api/v1/reply/target-" + name + "-RelWithDebInfo-" + Hex(20) + ".json",
         900.0 + 100.0 * static_cast<double>(units), 0.3);
    files += 10;

    // The object directories: the target's own, and those of its sources'
    // subdirectories, some 10 to 30 units to each.
    uint64_t ndirs = std::max<uint64_t>(1, units / r.Range(10, 30));
    std::vector<std::string> odirs = {tdir};
    while (odirs.size() < ndirs) {
      std::string sub = r.Chance(0.4) ? "src" : r.Pick(kDirWords);
      if (r.Chance(0.5)) sub += "/" + r.Pick(kDirWords);
      std::string d = tdir + "/" + sub;
      if (made.count(d) || !CanBeDir(d)) continue;
      Dirs(d);
      odirs.push_back(d);
    }
    uint64_t objects = 0;
    for (uint64_t u = 0; u < units; ++u) objects += Unit(odirs[u * odirs.size() / units], &files);

    // What the target makes, in the source directory's build directory.
    double kind = r.Unit();
    if (kind < 0.48) {
      plan.File(plan.Unique(dir, "lib" + name, ".a"), Fill::kNoise, objects + 68 * units + 8, r);
      files += 1;
    } else if (kind < 0.72) {
      uint64_t size = objects * 8 / 10 + 4096;
      if (r.Chance(0.4)) {
        // Versioned, with the links the linker and the loader look for.
        std::string real = plan.Unique(dir, "lib" + name, ".so.1." + std::to_string(r.Below(10)));
        std::string real_name = real.substr(real.rfind('/') + 1);
        std::string soname = dir + "/lib" + name + ".so.1";
        plan.File(real, Fill::kElf, size, r);
        if (!plan.taken.count(soname) && !plan.taken.count(dir + "/lib" + name + ".so")) {
          plan.Link(real_name, soname);
          plan.Link(soname.substr(soname.rfind('/') + 1), dir + "/lib" + name + ".so");
        }
      } else {
        plan.File(plan.Unique(dir, "lib" + name, ".so"), Fill::kElf, size, r);
      }
      files += 1;
    } else if (kind < 0.95) {
      // An executable, and for a test, the files CTest's test discovery writes.
      bool test = r.Chance(0.6);
      std::string exe = plan.Unique(dir, name + (test ? "_test" : ""), "");
      plan.File(exe, Fill::kElf, objects * 9 / 10 + 16384, r, 0755);
      files += 1;
      if (test) {
        Text(exe + "[1]_include.cmake", 400, 0.2);
        Text(exe + "[1]_tests.cmake", 200.0 * static_cast<double>(units), 0.8);
        files += 2;
      }
    } else if (kind < 0.975) {
      plan.File(plan.Unique(dir, name, ".apk"), Fill::kZeroHead, objects * 3 / 2 + 65536, r);
      files += 1;
    } else {
      // A firmware image: the raw binary, the ELF it comes from, the map and
      // the hex file of it.
      std::string fw = plan.Unique(dir, name + "_fw", ".bin");
      fw.resize(fw.size() - 4);
      plan.File(fw + ".bin", Fill::kNoise, objects / 2 + 1024, r);
      plan.File(fw + ".elf", Fill::kElf, objects + 8192, r, 0755);
      Text(fw + ".map", 60.0 * static_cast<double>(units) + 2000, 0.4);
      Text(fw + ".hex", static_cast<double>(objects), 0.2);
      files += 4;
    }
    return files;
  }
};

void PlanBuild(Plan& plan, uint64_t seed, uint64_t files) {
  Rng r(seed);
  BuildGen g{plan, r, {}, {}, 0, 0};
  constexpr uint64_t kTop = 40;  // the files planned last, at the top
  if (files < kTop + 200)
    Die("--files is too small for a build tree (at least " + std::to_string(kTop + 200) + ")");
  const std::vector<std::string> areas = {"src", "libs", "third_party", "services", "tools",
                                          "tests", "apps", "drivers", "platform", "plugins"};
  g.Dirs(".cmake/api/v1/reply");
  uint64_t left = files - kTop;
  while (left >= BuildGen::MostFiles(1) + 8) {
    std::string dir = r.Pick(areas) + "/" + r.Pick(kWords);
    if (r.Chance(0.5)) dir += "/" + r.Pick(kDirWords);
    if (!g.CanBeDir(dir)) continue;
    uint64_t units = std::clamp<uint64_t>(static_cast<uint64_t>(r.LogNormal(28, 1.0)), 1, 3000);
    while (BuildGen::MostFiles(units) > left - 8) units /= 2;
    if (units == 0) break;
    left -= g.Target(dir, units);
  }

  // The top: CMake's cache and files, the compilation database, the tests'
  // logs, the file API's index; then what is left of the count as logs.
  const double units = static_cast<double>(g.units_total);
  const double ntargets = static_cast<double>(g.targets);
  g.Text("CMakeCache.txt", 48000, 0.2);
  g.Text("Makefile", 300.0 * ntargets + 4000, 0.2);
  g.Text("cmake_install.cmake", 80.0 * ntargets + 1500, 0.2);
  g.Text("CTestTestfile.cmake", 60.0 * ntargets + 500, 0.2);
  g.Text("compile_commands.json", 500 * units + 100, 0.1);
  g.Text("install_manifest.txt", 90.0 * ntargets + 100, 0.2);
  g.Text("build.log", 160 * units + 1000, 0.3);
  g.Dirs("CMakeFiles/3.25.1/CompilerIdC/tmp");
  g.Dirs("CMakeFiles/3.25.1/CompilerIdCXX/tmp");
  g.Dirs("CMakeFiles/CMakeTmp");
  g.Dirs("CMakeFiles/pkgRedirects");
  for (const char* f : {"Makefile.cmake", "cmake.check_cache", "progress.marks",
                        "CMakeDirectoryInformation.cmake", "CMakeRuleHashes.txt"})
    g.Text(std::string("CMakeFiles/") + f, 900, 0.8);
  g.Text("CMakeFiles/Makefile2", 2500.0 * ntargets + 1000, 0.2);
  g.Text("CMakeFiles/TargetDirectories.txt", 120.0 * ntargets + 100, 0.2);
  g.Text("CMakeFiles/CMakeConfigureLog.yaml", 90000, 0.3);
  for (const char* f : {"CMakeSystem.cmake", "CMakeCCompiler.cmake", "CMakeCXXCompiler.cmake"})
    g.Text(std::string("CMakeFiles/3.25.1/") + f, 3000, 0.5);
  plan.File("CMakeFiles/3.25.1/CMakeDetermineCompilerABI_C.bin", Fill::kElf, 15968, r, 0755);
  plan.File("CMakeFiles/3.25.1/CMakeDetermineCompilerABI_CXX.bin", Fill::kElf, 15992, r, 0755);
  plan.File("CMakeFiles/3.25.1/CompilerIdC/a.out", Fill::kElf, 16096, r, 0755);
  plan.File("CMakeFiles/3.25.1/CompilerIdCXX/a.out", Fill::kElf, 16112, r, 0755);
  g.Text("CMakeFiles/3.25.1/CompilerIdC/CMakeCCompilerId.c", 26000, 0.1);
  g.Text("CMakeFiles/3.25.1/CompilerIdCXX/CMakeCXXCompilerId.cpp", 26000, 0.1);
  // Empty, as CMake leaves them.
  plan.File("CMakeFiles/cmake.verify_globs", Fill::kText, 0, r);
  plan.File("CMakeFiles/CMakeTmp/.stamp", Fill::kText, 0, r);
  g.Dirs("Testing/Temporary");
  g.Text("Testing/TAG", 30, 0.1);
  g.Text("Testing/Temporary/LastTest.log", 120 * ntargets + 100, 0.5);
  g.Text("Testing/Temporary/CTestCostData.txt", 40 * ntargets + 10, 0.2);
  g.Text("Testing/Temporary/LastTestsFailed.log", 60, 0.5);
  g.Dirs(".cmake/api/v1/query/client-vscode");
  g.Text(".cmake/api/v1/query/client-vscode/query.json", 200, 0.1);
  for (const char* f : {"index-", "codemodel-v2-", "cache-v2-", "cmakeFiles-v1-", "toolchains-v1-"})
    g.Text(".cmake/api/v1/reply/" + std::string(f) + g.Hex(20) + ".json", 4000, 1.0);
  g.Dirs("logs");
  for (uint64_t n = plan.files.size(); n < files; ++n)
    g.Text(plan.Unique("logs", r.Pick(kWords) + "_" + r.Pick(kWords), ".log"), 6000, 1.0);
  if (plan.files.size() != files) Die("the build tree's top has more files than kept for it");
}

// ---------------------------------------------------------------- million

// N small shared objects, 1000 to a directory: the most selected files for
// the fewest bytes, where the costs per file (a lookup, an open, a read, a
// close, an entry of the report) are all there is. Each is an ELF header,
// its number and a few dozen to a few hundred bytes of noise, so that ids
// differ, except that one file in twelve is a copy of one of 500 stubs: the
// brief report, which lists each id once, has fewer ids than files.
void PlanMillion(Plan& plan, uint64_t seed, uint64_t files) {
  Rng r(seed);
  constexpr uint64_t kPerDir = 1000;
  const std::string elf("\x7f" "ELF\x02\x01\x01", 7);
  std::vector<std::string> stubs;
  for (int k = 0; k < 500; ++k) {
    std::string s = elf + "stub " + std::to_string(k) + "\n";
    s.append(r.Range(16, 240), static_cast<char>('a' + k % 26));
    stubs.push_back(std::move(s));
  }
  const uint64_t ndirs = (files + kPerDir - 1) / kPerDir;
  plan.files.reserve(files);
  plan.taken.reserve(files + ndirs);
  plan.write_chunk = kPerDir;
  char num[24];
  for (uint64_t d = 0; d < ndirs; ++d) {
    std::snprintf(num, sizeof num, "%04llu", static_cast<unsigned long long>(d));
    std::string dir = "pkg" + std::string(num) + "-" + r.Pick(kWords);
    plan.Dir(dir);
    for (uint64_t i = 0; i < kPerDir && d * kPerDir + i < files; ++i) {
      std::snprintf(num, sizeof num, "%03llu", static_cast<unsigned long long>(i));
      std::string path = dir + "/lib" + r.Pick(kWords) + "_" + num + ".so";
      if (r.Chance(1.0 / 12)) {
        plan.Raw(path, r.Pick(stubs));
      } else {
        // At least the header and the file's number, so that no two are alike.
        plan.File(path, Fill::kElf,
                  40 + std::min<uint64_t>(560, static_cast<uint64_t>(r.LogNormal(90, 0.8))), r);
      }
    }
  }
}

// ---------------------------------------------------------------- main

struct Options {
  std::string mode, out;
  uint64_t seed = 1;
  uint64_t files = 0;
  int64_t big = -1;
  double scale = 1.0;
  unsigned threads = 0;
  bool dry_run = false;
};

std::string StampLine(const Options& o) {
  std::ostringstream s;
  s << "make_tree v1 mode=" << o.mode << " seed=" << o.seed << " files=" << o.files
    << " big=" << o.big << " scale=" << o.scale;
  return s.str();
}

void Usage() {
  std::fprintf(
      stderr,
      "usage: make_tree --mode small|large|build|million --out DIR [--seed S] [--files N]\n"
      "                 [--big K] [--scale F] [--threads T] [--dry-run]\n");
  std::exit(2);
}

void MakePlan(Plan& plan, const Options& o) {
  if (o.mode == "small") PlanSmall(plan, o.seed, o.files, o.big);
  else if (o.mode == "large") PlanLarge(plan, o.seed, o.files, o.big, o.scale);
  else if (o.mode == "build") PlanBuild(plan, o.seed, o.files);
  else PlanMillion(plan, o.seed, o.files);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto val = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--mode") o.mode = val();
    else if (a == "--out") o.out = val();
    else if (a == "--seed") o.seed = std::stoull(val());
    else if (a == "--files") o.files = std::stoull(val());
    else if (a == "--big") o.big = std::stoll(val());
    else if (a == "--scale") o.scale = std::stod(val());
    else if (a == "--threads") o.threads = static_cast<unsigned>(std::stoul(val()));
    else if (a == "--dry-run") o.dry_run = true;
    else Usage();
  }
  if ((o.mode != "small" && o.mode != "large" && o.mode != "build" && o.mode != "million") ||
      o.out.empty() || o.scale <= 0)
    Usage();
  if (o.files == 0)
    o.files = o.mode == "small" || o.mode == "build" ? 300000 : o.mode == "million" ? 1000000 : 300;
  while (o.out.size() > 1 && o.out.back() == '/') o.out.pop_back();

  namespace fs = std::filesystem;
  if (o.dry_run) {
    Plan plan;
    MakePlan(plan, o);
    uint64_t bytes = 0, largest = 0;
    for (const auto& f : plan.files) {
      bytes += f.size;
      largest = std::max(largest, f.size);
    }
    std::printf("files=%zu hidden=%llu dirs=%zu bytes=%llu largest=%llu\n", plan.files.size(),
                static_cast<unsigned long long>(plan.hidden_files), plan.dirs.size(),
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(largest));
    for (const auto& f : plan.files)
      std::printf("%llu %s\n", static_cast<unsigned long long>(f.size), f.path.c_str());
    return 0;
  }
  const std::string stamp = o.out + ".stamp";
  const std::string want = StampLine(o);
  {
    std::ifstream in(stamp);
    std::string have;
    if (in && std::getline(in, have) && have == want) {
      std::string line;
      std::getline(in, line);
      if (line.rfind("complete", 0) == 0 && fs::is_directory(o.out)) {
        std::fprintf(stderr, "make_tree: reusing %s (%s)\n", o.out.c_str(), line.c_str());
        return 0;
      }
    }
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(o.out, ec))) {
    if (!fs::exists(stamp))
      Die(o.out + " exists and was not made by make_tree (no " + stamp + "); remove it yourself");
    std::fprintf(stderr, "make_tree: removing the old %s\n", o.out.c_str());
    fs::remove_all(o.out, ec);
    if (ec) Die("remove " + o.out + ": " + ec.message());
  }
  auto t0 = std::chrono::steady_clock::now();
  fs::create_directories(fs::path(o.out).parent_path().empty() ? "."
                                                               : fs::path(o.out).parent_path());
  {
    std::ofstream s(stamp, std::ios::trunc);
    s << want << "\nincomplete\n";
    if (!s) Die("write " + stamp);
  }

  Plan plan;
  MakePlan(plan, o);
  Pools pools = MakePools(o.seed);

  if (::mkdir(o.out.c_str(), 0755) != 0) Die("mkdir " + o.out + ": " + std::strerror(errno));
  for (const auto& d : plan.dirs) {
    std::string p = o.out + "/" + d;
    if (::mkdir(p.c_str(), 0755) != 0) Die("mkdir " + p + ": " + std::strerror(errno));
  }
  unsigned nthreads =
      o.threads ? o.threads : std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  // Threads take files in chunks: a plan that sets write_chunk to a
  // directory's files has each directory written by one thread, so that
  // creating its files does not wait on the directory's lock.
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  const size_t chunk = plan.write_chunk;
  for (unsigned t = 0; t < nthreads; ++t) {
    pool.emplace_back([&] {
      for (size_t first; (first = next.fetch_add(chunk)) < plan.files.size();) {
        for (size_t i = first; i < std::min(first + chunk, plan.files.size()); ++i)
          WriteFile(o.out, i, plan.files[i], pools);
      }
    });
  }
  for (auto& t : pool) t.join();
  for (const auto& [target, link] : plan.links) {
    std::string p = o.out + "/" + link;
    if (::symlink(target.c_str(), p.c_str()) != 0)
      Die("symlink " + p + ": " + std::strerror(errno));
  }
  uint64_t bytes = 0, largest = 0;
  for (const auto& f : plan.files) {
    bytes += f.size;
    largest = std::max(largest, f.size);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::ostringstream done;
  done << "complete files=" << plan.files.size() << " hidden=" << plan.hidden_files
       << " dirs=" << plan.dirs.size() + 1 << " links=" << plan.links.size() << " bytes=" << bytes
       << " largest=" << largest;
  {
    std::ofstream s(stamp, std::ios::trunc);
    s << want << "\n" << done.str() << "\n";
    if (!s) Die("write " + stamp);
  }
  std::fprintf(stderr, "make_tree: made %s in %.1f s: %s\n", o.out.c_str(), secs,
               done.str().c_str());
  return 0;
}
