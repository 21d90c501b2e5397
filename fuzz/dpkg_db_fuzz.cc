// Fuzzes the parsers of a dpkg database and the PackageDb made of what they
// take, as a hostile root's database would reach them.
//
// The input is texts apart by a 0x1e byte:
//   the status file
//   the diversions file
//   the .md5sums of the first package kept
//   the .list of each package in turn (a package without one lists nothing)
// The first 0x1f byte of the input stands for the bytes of its line before
// it, repeated until the line holds 10 MiB: a line far longer than the
// input itself. Other 0x1f bytes are dropped.
//
// Whatever the input, each parser returns, and a refusal or a skip says why
// on one short line without a control byte (a line number one of the
// text's). What the parsers take is what they promise: names, versions and
// architectures of their character sets, paths absolute with no empty, "."
// or ".." name. A package is kept when its list parses; the database built
// from the parsed lists and the one built package by package from the texts
// (as ReadRootDb does) both give, for every path in each of its spellings
// through the merged /usr's links, exactly the packages that list it there
// or whose file a diversion moves there, and exactly what each recorded of
// it in its .md5sums and Conffiles.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report_tool/dpkg_db.h"
#include "check.h"

namespace {

using tessary::report_tool::DebPackage;
using tessary::report_tool::Diversion;
using tessary::report_tool::Md5Sum;
using tessary::report_tool::PackageDb;
using tessary::report_tool::Skips;
using tessary::report_tool::UsrLinks;

using fuzz::Check;

constexpr char kSeparator = '\x1e';
constexpr char kRepeat = '\x1f';
constexpr size_t kRepeatedSize = size_t{10} << 20;
constexpr size_t kMaxLists = 8;
// Longer than any message would need to say which line and why.
constexpr size_t kMaxMessage = 512;

// Debian 12's merged /usr.
const UsrLinks& Links() {
  static const UsrLinks links{{{"bin", "/usr/bin"},
                               {"lib", "/usr/lib"},
                               {"lib32", "/usr/lib32"},
                               {"lib64", "/usr/lib64"},
                               {"libx32", "/usr/libx32"},
                               {"sbin", "/usr/sbin"}}};
  return links;
}

std::vector<std::string> Split(std::string_view input) {
  std::vector<std::string> parts(1);
  bool repeated = false;
  for (const char c : input) {
    if (c == kSeparator) {
      parts.emplace_back();
    } else if (c != kRepeat) {
      parts.back() += c;
    } else if (!repeated) {
      repeated = true;
      std::string& part = parts.back();
      const size_t line = part.rfind('\n') + 1;  // 0 when it is the first
      std::string block = part.substr(line);
      while (!block.empty() && block.size() < kRepeatedSize) block += block;
      part.resize(line);
      part += block;
    }
  }
  return parts;
}

size_t Lines(std::string_view text) {
  size_t lines = 0;
  for (size_t at = 0; at < text.size(); ++lines) {
    const size_t lf = text.find('\n', at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  return lines;
}

// A message as a person reads it: one line, not long, no control byte that
// a terminal would act on.
void CheckMessage(std::string_view m, const char* what) {
  Check(!m.empty(), what);
  Check(m.size() <= kMaxMessage, "a message is short, however long the line it is about");
  Check(std::none_of(m.begin(), m.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
        "a message is one line without a control byte");
}

// A refusal of a text of `lines` lines that names a line names one of them.
void CheckLineError(std::string_view err, size_t lines) {
  CheckMessage(err, "a refusal says why");
  if (err.substr(0, 5) != "line ") return;
  size_t n = 0, i = 5;
  for (; i < err.size() && err[i] >= '0' && err[i] <= '9'; ++i) n = n * 10 + (err[i] - '0');
  Check(i > 5 && err.substr(i, 2) == ": ", "a refusal by line says which");
  Check(n >= 1 && n <= lines, "the line is one of the text's");
}

bool In(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

constexpr std::string_view kLowerDigits = "abcdefghijklmnopqrstuvwxyz0123456789";

bool NameOk(std::string_view s) {
  if (s.size() < 2 || !In(s[0], kLowerDigits)) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return In(c, kLowerDigits) || In(c, "+.-"); });
}

bool VersionOk(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return In(c, kLowerDigits) || (c >= 'A' && c <= 'Z') || In(c, ".+~:-");
  });
}

bool ArchOk(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return In(c, kLowerDigits) || c == '-'; });
}

bool PathOk(std::string_view p) {
  if (p.size() < 2 || p[0] != '/' || p.find('\0') != std::string_view::npos) return false;
  for (size_t begin = 1; begin <= p.size();) {
    const size_t slash = std::min(p.find('/', begin), p.size());
    const std::string_view name = p.substr(begin, slash - begin);
    if (name.empty() || name == "." || name == "..") return false;
    begin = slash + 1;
  }
  return true;
}

bool LowerHex(std::string_view s) {
  return s.size() == 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return In(c, "0123456789abcdef"); });
}

std::array<uint8_t, 16> Md5Of(std::string_view hex) {
  std::array<uint8_t, 16> md5{};
  for (size_t i = 0; i < 16; ++i) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    md5[i] = static_cast<uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
  }
  return md5;
}

// `path` spelled through no link of Links().
std::string Canonical(std::string_view path) {
  for (const auto& [name, target] : Links().links) {
    if (path.size() > name.size() && path[0] == '/' && path.substr(1, name.size()) == name &&
        (path.size() == name.size() + 1 || path[name.size() + 1] == '/')) {
      return target + std::string(path.substr(name.size() + 1));
    }
  }
  return std::string(path);
}

// The canonical `path` and its spellings through each link.
std::vector<std::string> Spellings(const std::string& path) {
  std::vector<std::string> all{path};
  for (const auto& [name, target] : Links().links) {
    if (path.compare(0, target.size(), target) == 0 &&
        (path.size() == target.size() || path[target.size()] == '/')) {
      all.push_back("/" + name + path.substr(target.size()));
    }
  }
  return all;
}

// What the database must say, worked out from the parsed parts alone.
struct Expected {
  std::map<std::string, std::vector<uint32_t>> owners;  // by installed path
  std::map<std::pair<uint32_t, std::string>, PackageDb::Recorded> recorded;
  std::set<std::string> listed;  // canonical, as listed
  std::set<std::string> unsure;  // where several diversions disagree
};

// Where package `name`'s file listed at canonical `path` is installed; false
// when several diversions of it say different things.
bool Installed(const std::vector<Diversion>& diversions, const std::string& name,
               const std::string& path, std::string* out, Expected* e) {
  std::set<std::pair<std::string, std::string>> found;
  for (const Diversion& d : diversions) {
    if (Canonical(d.from) == path) found.emplace(d.by, Canonical(d.to));
  }
  if (found.size() > 1) {
    e->unsure.insert(path);
    for (const auto& f : found) e->unsure.insert(f.second);
    return false;
  }
  *out = !found.empty() && found.begin()->first != name ? found.begin()->second : path;
  return true;
}

Expected Expect(const std::vector<DebPackage>& packages,
                const std::vector<std::vector<std::string>>& lists,
                const std::vector<Md5Sum>& sums, const std::vector<Diversion>& diversions) {
  Expected e;
  std::string at;
  for (uint32_t p = 0; p < packages.size(); ++p) {
    for (const std::string& listed : lists[p]) {
      const std::string path = Canonical(listed);
      e.listed.insert(path);
      if (!Installed(diversions, packages[p].name, path, &at, &e)) continue;
      std::vector<uint32_t>& owners = e.owners[at];
      if (owners.empty() || owners.back() != p) owners.push_back(p);
    }
    const auto record = [&](const std::string& listed, PackageDb::Recorded r) {
      if (Installed(diversions, packages[p].name, Canonical(listed), &at, &e)) {
        e.recorded[{p, at}] = r;
      }
    };
    if (p == 0) {
      for (const Md5Sum& s : sums) record(s.path, {PackageDb::Recorded::Kind::kSum, s.md5});
    }
    for (const auto& [path, hash] : packages[p].conffiles) {
      if (hash == "newconffile") {
        record(path, {PackageDb::Recorded::Kind::kNewConffile, {}});
      } else {
        record(path, {PackageDb::Recorded::Kind::kConffile, Md5Of(hash)});
      }
    }
  }
  return e;
}

bool Same(const PackageDb::Recorded& a, const PackageDb::Recorded& b) {
  return a.kind == b.kind && (a.kind == PackageDb::Recorded::Kind::kNoSum ||
                              a.kind == PackageDb::Recorded::Kind::kNewConffile ||
                              a.md5 == b.md5);
}

void CheckDb(const PackageDb& db, const std::vector<DebPackage>& packages, const Expected& e) {
  Check(db.packages().size() == packages.size(), "the database keeps the packages given");
  for (size_t p = 0; p < packages.size(); ++p) {
    Check(db.packages()[p].InfoName() == packages[p].InfoName(), "in their order");
  }
  for (const std::string& path : e.listed) {
    const std::vector<uint32_t>& owners = db.Owners(path);
    for (size_t i = 0; i < owners.size(); ++i) {
      Check(owners[i] < packages.size(), "an owner is a package");
      Check(i == 0 || owners[i - 1] < owners[i], "owners are in order, each once");
    }
  }
  for (const auto& [path, owners] : e.owners) {
    if (e.unsure.count(path) != 0) continue;
    for (const std::string& spelling : Spellings(path)) {
      Check(db.Owners(spelling) == owners,
            "a path's owners are the packages installing a file there, in either spelling");
      for (const uint32_t p : owners) {
        const auto r = e.recorded.find({p, path});
        Check(Same(db.Sum(p, spelling), r == e.recorded.end() ? PackageDb::Recorded{} : r->second),
              "an owner's record of its file is what it recorded last, or none");
      }
    }
  }
  for (const std::string& path : e.listed) {
    if (e.owners.count(path) == 0 && e.unsure.count(path) == 0) {
      for (const std::string& spelling : Spellings(path)) {
        Check(db.Owners(spelling).empty(), "a file diverted away has no other owner");
      }
    }
  }
  for (const auto& [key, recorded] : e.recorded) {
    if (e.unsure.count(key.second) != 0) continue;
    for (const std::string& spelling : Spellings(key.second)) {
      Check(Same(db.Sum(key.first, spelling), recorded), "a package's record of a path is kept");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessary::report_tool;
  const std::vector<std::string> parts =
      Split(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string none;
  const std::string& status = parts[0];
  const std::string& diversions_text = parts.size() > 1 ? parts[1] : none;
  const std::string& sums_text = parts.size() > 2 ? parts[2] : none;
  std::vector<std::string> list_texts;
  for (size_t i = 3; i < parts.size() && list_texts.size() < kMaxLists; ++i) {
    list_texts.push_back(parts[i]);
  }

  std::string err;
  std::vector<Diversion> diversions;
  if (ParseDiversions(diversions_text, &diversions, &err)) {
    Check(diversions.size() == Lines(diversions_text) / 3, "a diversion for each three lines");
    for (const Diversion& d : diversions) {
      Check(PathOk(d.from) && PathOk(d.to), "a diversion's paths are plain and absolute");
      Check(d.by.empty() || NameOk(d.by), "and it is local or a package's");
    }
  } else {
    CheckLineError(err, Lines(diversions_text));
    diversions.clear();
  }

  std::vector<Md5Sum> sums;
  const bool sums_ok = ParseMd5sums(sums_text, &sums, &err);
  if (sums_ok) {
    Check(sums.size() == Lines(sums_text), "a sum for each line");
    std::string_view rest = sums_text;
    for (const Md5Sum& s : sums) {
      std::string hex(rest.substr(0, 32));
      for (char& c : hex) c = c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c;
      Check(LowerHex(hex) && s.md5 == Md5Of(hex), "the sum is the line's 32 hex digits");
      Check(PathOk(s.path), "a summed path is plain and absolute");
      rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
    }
  } else {
    CheckLineError(err, Lines(sums_text));
    sums.clear();
  }

  std::vector<std::vector<std::string>> lists(list_texts.size());
  std::vector<bool> list_ok(list_texts.size());
  for (size_t i = 0; i < list_texts.size(); ++i) {
    list_ok[i] = ParseList(list_texts[i], &lists[i], &err);
    if (list_ok[i]) {
      size_t dots = 0;
      for (size_t at = 0; at < list_texts[i].size();) {
        const size_t lf = std::min(list_texts[i].find('\n', at), list_texts[i].size());
        dots += list_texts[i].compare(at, lf - at, "/.") == 0;
        at = lf + 1;
      }
      Check(lists[i].size() == Lines(list_texts[i]) - dots, "a path for each line but \"/.\"");
      for (const std::string& path : lists[i]) {
        Check(PathOk(path), "a listed path is plain and absolute");
      }
    } else {
      CheckLineError(err, Lines(list_texts[i]));
    }
  }

  std::vector<DebPackage> packages;
  Skips skips;
  if (!ParseStatus(status, &packages, &skips, &err)) {
    CheckLineError(err, Lines(status));
    return 0;
  }
  for (const std::string& skip : skips) CheckMessage(skip, "a skip says why");
  std::set<std::string> info_names;
  for (const DebPackage& p : packages) {
    Check(NameOk(p.name) && VersionOk(p.version) && ArchOk(p.arch),
          "a package kept has a name, version and architecture of their characters");
    Check(info_names.insert(p.InfoName()).second, "and is the only one of its info name");
    for (const auto& [path, hash] : p.conffiles) {
      Check(PathOk(path), "a conffile's path is plain and absolute");
      Check(hash == "newconffile" || LowerHex(hash), "and its sum an MD5");
    }
  }

  // The packages whose list parses, each with its list, and the first one
  // with the sums.
  std::vector<DebPackage> kept;
  std::vector<std::vector<std::string>> kept_lists;
  for (size_t i = 0; i < packages.size(); ++i) {
    if (i < list_texts.size() && !list_ok[i]) continue;
    kept.push_back(packages[i]);
    kept_lists.push_back(i < lists.size() ? lists[i] : std::vector<std::string>());
  }
  std::vector<std::vector<Md5Sum>> kept_sums(kept.size());
  if (!kept.empty()) kept_sums[0] = sums;

  const Expected expected = Expect(kept, kept_lists, sums, diversions);
  const PackageDb parsed(kept, kept_lists, kept_sums, diversions, Links());
  CheckDb(parsed, kept, expected);

  PackageDb added(diversions, Links());
  for (size_t i = 0; i < packages.size(); ++i) {
    std::string list_err, sums_err;
    const std::string_view list = i < list_texts.size() ? std::string_view(list_texts[i]) : "";
    const bool first = added.packages().empty();
    const bool ok = added.Add(packages[i], list, first ? std::string_view(sums_text) : "",
                              &list_err, &sums_err);
    Check(ok == (i >= list_texts.size() || list_ok[i]), "a package is added when its list parses");
    if (!ok) {
      CheckLineError(list_err, Lines(list));
      continue;
    }
    Check(sums_err.empty() == (!first || sums_ok), "with its sums when they parse");
    if (!sums_err.empty()) CheckLineError(sums_err, Lines(sums_text));
  }
  CheckDb(added, kept, expected);
  return 0;
}
