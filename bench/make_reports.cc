// Writes two detailed tessary reports of one tree before and after a small
// change, exactly as tessary writes them (list order, two-space indented,
// no final line feed), from a seed.
//
//   make_reports N SEED OLD NEW
//
// OLD has N entries in list order under a tree of about 100 files per
// directory; NEW is OLD with 100 ids changed, 50 files removed, 50 added,
// 20 moved to another directory and up to 20 more, one beside each, moved
// with them and changed,
// and one directory of 100 files renamed (a version in its name) with all
// its ids changed. Prints the counts of the lines that `tessary-report
// diff` must find, "changed removed added renamed moved-and-changed", and
// on a second line the --map that names the renamed directory and the
// counts with it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string path;
  std::string id;
};

// tessary's list order: names compared in byte order, '/' first.
bool PathLess(const Entry& a, const Entry& b) {
  const size_t n = std::min(a.path.size(), b.path.size());
  for (size_t i = 0; i < n; ++i) {
    if (a.path[i] == b.path[i]) continue;
    const int x = a.path[i] == '/' ? -1 : static_cast<unsigned char>(a.path[i]);
    const int y = b.path[i] == '/' ? -1 : static_cast<unsigned char>(b.path[i]);
    return x < y;
  }
  return a.path.size() < b.path.size();
}

std::string RandomId(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(40, '0');
  for (char& c : id) c = kHex[rng() & 15];
  return id;
}

bool Write(const char* file, const std::vector<Entry>& entries) {
  FILE* f = std::fopen(file, "wb");
  if (!f) return false;
  std::string out = "{\n  \"build\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    out += i ? ",\n    {\n" : "\n    {\n";
    out += "      \"created_time\": \"2024-05-01 09:30:00\",\n      \"file_path\": \"";
    out += entries[i].path;
    out += "\",\n      \"hashcode\": \"";
    out += entries[i].id;
    out += "\"\n    }";
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), f);
      out.clear();
    }
  }
  out += "\n  ],\n  \"metadata\": {\n    \"tool_version\": \"v0.1\"\n  }\n}";
  std::fwrite(out.data(), 1, out.size(), f);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_reports N SEED OLD NEW\n");
    return 2;
  }
  const size_t n = std::strtoull(argv[1], nullptr, 10);
  std::mt19937_64 rng(std::strtoull(argv[2], nullptr, 10));
  static const char* kTop[] = {"system", "vendor", "prebuilts", "out/target/product/generic"};
  static const char* kKind[] = {"lib", "lib64", "bin", "app", "framework"};
  static const char* kSuffix[] = {".so", ".so", ".so", "", ".apk", ".a", ".bin"};
  std::vector<Entry> old_entries;
  old_entries.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t dir = i / 100;
    std::string path = kTop[dir % 4];
    path += "/";
    path += kKind[(dir / 4) % 5];
    path += "/module-" + std::to_string(dir) + "/";
    path += (i % 7 == 3 ? "tool_" : "libcomponent_") + std::to_string(i % 100);
    path += kSuffix[i % 7];
    // A few names with the characters tessary escapes.
    if (i % 5000 == 17) path += "\\u0026x";
    old_entries.push_back({path, RandomId(rng)});
  }
  // Repeated contents, as real trees have.
  for (size_t i = 50; i < n; i += 97) old_entries[i].id = old_entries[i - 50].id;
  std::sort(old_entries.begin(), old_entries.end(), PathLess);

  std::vector<Entry> new_entries = old_entries;
  std::set<size_t> touched;
  // The directory renamed, as a version in a directory name changes.
  const std::string versioned = "/module-6/", renamed = "/module-6.1/";
  std::string versioned_dir;  // its path in OLD
  for (size_t i = 0; i < new_entries.size(); ++i) {
    const size_t at = new_entries[i].path.find(versioned);
    if (at == std::string::npos) continue;
    versioned_dir = new_entries[i].path.substr(0, at + versioned.size() - 1);
    new_entries[i].path.replace(at, versioned.size(), renamed);
    new_entries[i].id = RandomId(rng);
    touched.insert(i);
  }
  if (versioned_dir.empty()) {
    std::fprintf(stderr, "make_reports: N must be at least 700, for a directory module-6\n");
    return 2;
  }
  const auto folder = [](const std::string& path) { return path.substr(0, path.rfind('/')); };
  const auto pick = [&] {
    for (;;) {
      const size_t k = rng() % new_entries.size();
      if (touched.insert(k).second) return k;
    }
  };
  for (int k = 0; k < 100; ++k) new_entries[pick()].id = RandomId(rng);
  size_t moved_changed = 0;
  for (int k = 0; k < 20; ++k) {
    // A fresh id, so that the move is the only place it is seen.
    const size_t i = pick();
    const std::string id = RandomId(rng);
    old_entries[i].id = id;
    new_entries[i].id = id;
    new_entries[i].path = "moved/" + new_entries[i].path;
    // A file beside it moves with it and changes: the two are one RM line.
    for (size_t j = i + 1;
         j < new_entries.size() && folder(old_entries[j].path) == folder(old_entries[i].path);
         ++j) {
      if (!touched.insert(j).second) continue;
      new_entries[j].id = RandomId(rng);
      new_entries[j].path = "moved/" + new_entries[j].path;
      ++moved_changed;
      break;
    }
  }
  std::vector<size_t> removed;
  for (int k = 0; k < 50; ++k) removed.push_back(pick());
  std::sort(removed.rbegin(), removed.rend());
  for (const size_t i : removed) new_entries.erase(new_entries.begin() + static_cast<long>(i));
  for (int k = 0; k < 50; ++k)
    new_entries.push_back({"added/new-" + std::to_string(k) + ".so", RandomId(rng)});
  std::sort(old_entries.begin(), old_entries.end(), PathLess);
  std::sort(new_entries.begin(), new_entries.end(), PathLess);
  if (!Write(argv[3], old_entries) || !Write(argv[4], new_entries)) {
    std::perror("make_reports: write");
    return 2;
  }
  std::printf("100 150 150 20 %zu\n", moved_changed);
  std::printf("%s=%s.1 200 50 50 20 %zu\n", versioned_dir.c_str(), versioned_dir.c_str(),
              moved_changed);
  return 0;
}
