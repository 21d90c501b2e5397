#include "report_tool/dpkg_db.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/hex.h"
#include "base/quote.h"
#include "base/sip_hash.h"

namespace tessary::report_tool {
namespace {

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// At most 256 bytes, as a version: a package's info files are named by its
// name, and a message shows it whole.
bool ValidName(std::string_view s) {
  if (s.size() < 2 || s.size() > 256 || !IsLowerAlnum(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return IsLowerAlnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool ValidVersion(std::string_view s) {
  if (s.empty() || s.size() > 256) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return IsLowerAlnum(c) || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '~' ||
           c == ':' || c == '-';
  });
}

bool ValidArch(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return IsLowerAlnum(c) || c == '-'; });
}

// Whether `path` is absolute with names that are neither empty, "." nor
// "..": a path dpkg would have installed a file at.
bool ValidPath(std::string_view path) {
  if (path.size() < 2 || path[0] != '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  size_t begin = 1;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(begin, end - begin);
    if (name.empty() || name == "." || name == "..") return false;
    begin = end + 1;
  }
  return true;
}

// Calls `line(text, number)` for each line of `text`, the last one also
// when no line feed ends it; stops at the first false.
template <typename F>
bool ForEachLine(std::string_view text, F&& line) {
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view l = text.substr(0, end);
    if (!line(l, ++number)) return false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

// `s` quoted, its first 48 bytes only when it is longer: a line of a
// hostile file may be megabytes long, and a message is read by a person.
std::string Shown(std::string_view s) {
  constexpr size_t kShown = 48;
  return s.size() <= kShown ? base::Quote(s) : base::Quote(s.substr(0, kShown)) + "...";
}

std::string LineError(size_t number, std::string_view why) {
  return "line " + std::to_string(number) + ": " + std::string(why);
}

// A status paragraph's fields that matter here, as they stand.
struct Paragraph {
  size_t line = 0;  // where it begins
  std::string_view package, status, version, arch, multi_arch;
  std::vector<std::string_view> conffiles;  // the lines after "Conffiles:"
  bool in_conffiles = false;
  bool any = false;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The status word of "want flag status", or empty when it is not of that
// form.
std::string_view StatusWord(std::string_view status) {
  static constexpr std::string_view kWords[] = {
      "not-installed",   "config-files",     "half-installed",   "unpacked",
      "half-configured", "triggers-awaited", "triggers-pending", "installed"};
  const size_t last = status.rfind(' ');
  if (last == std::string_view::npos) return {};
  const std::string_view word = status.substr(last + 1);
  for (const std::string_view w : kWords) {
    if (w == word) return w;
  }
  return {};
}

// One "Conffiles" line: " PATH HASH [obsolete] [remove-on-upgrade]", the
// hash being the last word but those flags.
bool ParseConffile(std::string_view line, std::pair<std::string, std::string>* out,
                   bool* obsolete) {
  line = Trim(line);
  *obsolete = false;
  for (;;) {
    const size_t sp = line.rfind(' ');
    if (sp == std::string_view::npos) return false;
    const std::string_view word = line.substr(sp + 1);
    if (word == "obsolete") {
      *obsolete = true;
    } else if (word != "remove-on-upgrade") {
      break;
    }
    line = Trim(line.substr(0, sp));
  }
  const size_t sp = line.rfind(' ');
  const std::string_view path = Trim(line.substr(0, sp));
  const std::string_view hash = line.substr(sp + 1);
  if (!ValidPath(path)) return false;
  unsigned char md5[16];
  if (hash != "newconffile" && !base::DecodeLowerHex(hash, md5)) return false;
  *out = {std::string(path), std::string(hash)};
  return true;
}

// The package a paragraph gives, or why it gives none; false with an empty
// `why` for a package without files.
bool TakeParagraph(const Paragraph& p, DebPackage* out, std::string* why) {
  why->clear();
  if (!ValidName(p.package)) {
    *why = "package name " + Shown(p.package) + " is not one";
    return false;
  }
  const std::string_view word = StatusWord(p.status);
  if (word.empty()) {
    *why = "status " + Shown(p.status) + " is not one";
    return false;
  }
  if (word == "not-installed") return false;
  if (!ValidVersion(p.version)) {
    *why = "version " + Shown(p.version) + " is not one";
    return false;
  }
  if (!ValidArch(p.arch)) {
    *why = "architecture " + Shown(p.arch) + " is not one";
    return false;
  }
  out->name = p.package;
  out->version = p.version;
  out->arch = p.arch;
  out->multi_arch_same = p.multi_arch == "same";
  out->conffiles.clear();
  for (const std::string_view line : p.conffiles) {
    std::pair<std::string, std::string> c;
    bool obsolete = false;
    if (!ParseConffile(line, &c, &obsolete)) {
      *why = "conffile line " + Shown(line) + " is not one";
      return false;
    }
    if (!obsolete) out->conffiles.push_back(std::move(c));
  }
  return true;
}

std::string PackageSkip(const Paragraph& p, std::string_view why) {
  std::string text = "status line " + std::to_string(p.line) + ": package ";
  text += Shown(p.package);
  text += ": ";
  text += why;
  return text;
}

}  // namespace

std::string DebPackage::InfoName() const { return multi_arch_same ? name + ":" + arch : name; }

bool ParseStatus(std::string_view text, std::vector<DebPackage>* out, Skips* skips,
                 std::string* err) {
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    *err = "a NUL byte at offset " + std::to_string(nul) + ": not a dpkg status file";
    return false;
  }
  Paragraph p;
  bool any_package = false;
  // InfoName of each package taken: a set, since a hostile status file may
  // hold hundreds of thousands.
  std::unordered_set<std::string> seen;
  const auto end_paragraph = [&]() {
    if (!p.any) return;
    if (!p.package.empty()) any_package = true;
    DebPackage package;
    std::string why;
    if (TakeParagraph(p, &package, &why)) {
      if (!seen.insert(package.InfoName()).second) {
        skips->push_back(PackageSkip(p, "given twice"));
      } else {
        out->push_back(std::move(package));
      }
    } else if (!why.empty()) {
      skips->push_back(PackageSkip(p, why));
    }
    p = Paragraph{};
  };
  const bool ok = ForEachLine(text, [&](std::string_view line, size_t number) {
    if (Trim(line).empty()) {
      end_paragraph();
      return true;
    }
    if (line[0] == '#') return true;
    if (line[0] == ' ' || line[0] == '\t') {
      if (!p.any) {
        *err = LineError(number, "a continuation line outside a paragraph");
        return false;
      }
      if (p.in_conffiles) p.conffiles.push_back(line);
      return true;
    }
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
      *err = LineError(number, "not a field: not a dpkg status file");
      return false;
    }
    const std::string_view field = line.substr(0, colon);
    for (const char c : field) {
      if (c <= ' ' || c > '~') {
        *err = LineError(number, "not a field name: not a dpkg status file");
        return false;
      }
    }
    if (!p.any) p.line = number;
    p.any = true;
    p.in_conffiles = false;
    const std::string_view value = Trim(line.substr(colon + 1));
    if (field == "Package") {
      p.package = value;
    } else if (field == "Status") {
      p.status = value;
    } else if (field == "Version") {
      p.version = value;
    } else if (field == "Architecture") {
      p.arch = value;
    } else if (field == "Multi-Arch") {
      p.multi_arch = value;
    } else if (field == "Conffiles") {
      p.in_conffiles = true;
      if (!value.empty()) p.conffiles.push_back(value);
    }
    return true;
  });
  if (!ok) return false;
  end_paragraph();
  if (!any_package) {
    *err = "no paragraph with a Package field: not a dpkg status file";
    return false;
  }
  return true;
}

namespace {

// Calls `path(p)` for each path of a .list text, "/." passed over.
template <typename F>
bool ForEachListed(std::string_view text, std::string* err, F&& path) {
  return ForEachLine(text, [&](std::string_view line, size_t number) {
    if (line == "/.") return true;
    if (!ValidPath(line)) {
      *err = LineError(number, Shown(line) + " is not an absolute path of plain names");
      return false;
    }
    path(line);
    return true;
  });
}

// Calls `sum(md5, path)` for each line of a .md5sums text, the path with a
// leading slash in a buffer reused from line to line.
template <typename F>
bool ForEachSum(std::string_view text, std::string* err, F&& sum) {
  std::string path;
  return ForEachLine(text, [&](std::string_view line, size_t number) {
    // "HEX  PATH", or "HEX *PATH" as md5sum -b writes it.
    if (line.size() < 35 || line[32] != ' ' || (line[33] != ' ' && line[33] != '*')) {
      *err = LineError(number, "not of the form \"MD5  PATH\"");
      return false;
    }
    char lower[32];
    for (size_t i = 0; i < 32; ++i) {
      const char c = line[i];
      lower[i] = c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c;
    }
    std::array<uint8_t, 16> md5;
    if (!base::DecodeLowerHex(std::string_view(lower, 32), md5)) {
      *err = LineError(number, "the sum is not 32 hex digits");
      return false;
    }
    std::string_view rel = line.substr(34);
    if (!rel.empty() && rel[0] == '/') rel.remove_prefix(1);
    path.assign(1, '/');
    path += rel;
    if (!ValidPath(path)) {
      *err = LineError(number, Shown(rel) + " is not a relative path of plain names");
      return false;
    }
    sum(md5, path);
    return true;
  });
}

}  // namespace

bool ParseList(std::string_view text, std::vector<std::string>* paths, std::string* err) {
  return ForEachListed(text, err, [paths](std::string_view path) { paths->emplace_back(path); });
}

bool ParseMd5sums(std::string_view text, std::vector<Md5Sum>* sums, std::string* err) {
  return ForEachSum(text, err, [sums](const std::array<uint8_t, 16>& md5, std::string_view path) {
    sums->push_back(Md5Sum{md5, std::string(path)});
  });
}

bool ParseDiversions(std::string_view text, std::vector<Diversion>* out, std::string* err) {
  // Counted first, and then read three at a time: a file of empty lines
  // holds many more lines than diversions a system has.
  size_t count = 0;
  ForEachLine(text, [&count](std::string_view, size_t) {
    ++count;
    return true;
  });
  if (count % 3 != 0) {
    *err = std::to_string(count) + " lines, not three for each diversion";
    return false;
  }
  std::string_view three[3];
  return ForEachLine(text, [&](std::string_view line, size_t number) {
    three[(number - 1) % 3] = line;
    if (number % 3 != 0) {
      if (!ValidPath(line)) {
        *err = LineError(number, Shown(line) + " is not an absolute path of plain names");
        return false;
      }
      return true;
    }
    if (line != ":" && !ValidName(line)) {
      *err = LineError(number, Shown(line) + " is not a package name");
      return false;
    }
    out->push_back(Diversion{std::string(three[0]), std::string(three[1]),
                             line == ":" ? std::string() : std::string(line)});
    return true;
  });
}

void UsrLinks::CanonicalInto(std::string_view path, std::string* out) const {
  if (path.size() > 1 && path[0] == '/') {
    const size_t end = std::min(path.find('/', 1), path.size());
    const std::string_view first = path.substr(1, end - 1);
    for (const auto& [name, target] : links) {
      if (name == first) {
        out->assign(target);
        out->append(path.substr(end));
        return;
      }
    }
  }
  out->assign(path);
}

std::string UsrLinks::Canonical(std::string_view path) const {
  std::string out;
  CanonicalInto(path, &out);
  return out;
}

PackageDb::PackageDb(const std::vector<Diversion>& diversions, UsrLinks links)
    : links_(std::move(links)) {
  for (const Diversion& d : diversions) {
    diverted_.emplace_back(links_.Canonical(d.from), std::pair(d.by, links_.Canonical(d.to)));
  }
  std::sort(diverted_.begin(), diverted_.end());
  slots_.resize(1 << 16);
}

PackageDb::PackageDb(std::vector<DebPackage> packages,
                     const std::vector<std::vector<std::string>>& lists,
                     const std::vector<std::vector<Md5Sum>>& sums,
                     const std::vector<Diversion>& diversions, UsrLinks links)
    : PackageDb(diversions, std::move(links)) {
  packages_ = std::move(packages);
  std::string scratch;
  for (uint32_t p = 0; p < packages_.size(); ++p) {
    if (p < lists.size()) {
      for (const std::string& path : lists[p]) {
        Installed(p, path, &scratch);
        std::vector<uint32_t>& owners = owners_[FindOrAdd(scratch)];
        if (owners.empty() || owners.back() != p) owners.push_back(p);
      }
    }
    if (p < sums.size()) {
      for (const Md5Sum& s : sums[p]) {
        Record(p, s.path, Recorded{Recorded::Kind::kSum, s.md5}, &scratch);
      }
    }
    AddConffiles(p, &scratch);
  }
}

bool PackageDb::Add(DebPackage package, std::string_view list, std::string_view md5sums,
                    std::string* list_err, std::string* sums_err) {
  // The whole list is checked before any of it is taken.
  if (!ForEachListed(list, list_err, [](std::string_view) {})) return false;
  const auto p = static_cast<uint32_t>(packages_.size());
  packages_.push_back(std::move(package));
  std::string scratch;
  ForEachListed(list, list_err, [&](std::string_view path) {
    Installed(p, path, &scratch);
    std::vector<uint32_t>& owners = owners_[FindOrAdd(scratch)];
    if (owners.empty() || owners.back() != p) owners.push_back(p);
  });
  if (!md5sums.empty()) {
    if (ForEachSum(md5sums, sums_err, [](const std::array<uint8_t, 16>&, std::string_view) {})) {
      ForEachSum(md5sums, sums_err, [&](const std::array<uint8_t, 16>& md5, std::string_view path) {
        Record(p, path, Recorded{Recorded::Kind::kSum, md5}, &scratch);
      });
    }
  }
  AddConffiles(p, &scratch);
  return true;
}

void PackageDb::AddConffiles(uint32_t p, std::string* scratch) {
  for (const auto& [path, hash] : packages_[p].conffiles) {
    Recorded r{Recorded::Kind::kNewConffile, {}};
    if (hash != "newconffile" && base::DecodeLowerHex(hash, r.md5)) {
      r.kind = Recorded::Kind::kConffile;
    }
    Record(p, path, r, scratch);
  }
}

void PackageDb::Record(uint32_t p, std::string_view listed, Recorded r, std::string* scratch) {
  Installed(p, listed, scratch);
  const uint32_t file = FindOrAdd(*scratch);
  for (uint32_t at = first_recorded_[file]; at != kNone; at = recorded_[at].next) {
    if (recorded_[at].package == p) {
      recorded_[at].recorded = r;
      return;
    }
  }
  recorded_.push_back(RecordedAt{p, first_recorded_[file], r});
  first_recorded_[file] = static_cast<uint32_t>(recorded_.size() - 1);
}

void PackageDb::Installed(uint32_t p, std::string_view listed, std::string* out) const {
  links_.CanonicalInto(listed, out);
  if (diverted_.empty()) return;
  const auto d = std::lower_bound(
      diverted_.begin(), diverted_.end(), *out,
      [](const auto& entry, const std::string& path) { return entry.first < path; });
  // The diverting package's own file stays where it is listed; every
  // other package's goes where the diversion sends it.
  if (d != diverted_.end() && d->first == *out && d->second.first != packages_[p].name) {
    *out = d->second.second;
  }
}

namespace {

// The paths come from a root someone else made: with a hash anyone can
// work out, a list of paths that all land in one slot would make each
// insertion walk all the others.
uint64_t HashPath(std::string_view path) { return base::SipHash(base::ProcessSipKey(), path); }

}  // namespace

size_t PackageDb::Probe(std::string_view path, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.file == kNone) return i;
    if (s.hash == hash) {
      const size_t begin = s.file == 0 ? 0 : path_ends_[s.file - 1];
      if (std::string_view(paths_).substr(begin, path_ends_[s.file] - begin) == path) return i;
    }
  }
}

uint32_t PackageDb::Find(std::string_view path) const {
  return slots_[Probe(path, HashPath(path))].file;
}

uint32_t PackageDb::FindOrAdd(std::string_view path) {
  const uint64_t hash = HashPath(path);
  const size_t i = Probe(path, hash);
  if (slots_[i].file != kNone) return slots_[i].file;
  const auto file = static_cast<uint32_t>(path_ends_.size());
  paths_.append(path);
  path_ends_.push_back(paths_.size());
  owners_.emplace_back();
  first_recorded_.push_back(kNone);
  slots_[i] = Slot{hash, file};
  // At most half full, so that a miss ends soon.
  if (2 * path_ends_.size() > slots_.size()) Grow();
  return file;
}

void PackageDb::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.file == kNone) continue;
    size_t i = s.hash & mask;
    while (slots_[i].file != kNone) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

const std::vector<uint32_t>& PackageDb::Owners(std::string_view path) const {
  static const std::vector<uint32_t> kNoOwners;
  const uint32_t file = Find(links_.Canonical(path));
  return file == kNone ? kNoOwners : owners_[file];
}

PackageDb::Recorded PackageDb::Sum(uint32_t p, std::string_view path) const {
  const uint32_t file = Find(links_.Canonical(path));
  if (file == kNone) return Recorded{};
  for (uint32_t at = first_recorded_[file]; at != kNone; at = recorded_[at].next) {
    if (recorded_[at].package == p) return recorded_[at].recorded;
  }
  return Recorded{};
}

}  // namespace tessary::report_tool
