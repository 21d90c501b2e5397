#include "report_tool/dpkg_root.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/open_beneath.h"
#include "base/os_error.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/read_file.h"

namespace tessary::report_tool {
namespace {

// Bounds on what one file of the database may hold: far above any real
// system's (a status file of 5,000 packages is about 10 MB).
constexpr size_t kStatusLimit = size_t{1} << 30;
constexpr size_t kInfoLimit = size_t{256} << 20;
constexpr size_t kOsReleaseLimit = size_t{1} << 20;

enum class Got { kRead, kMissing, kFailed };

// Why `rel` below `dir` could not be opened, `err` being OpenBeneath's
// errno; `shown` names `rel` and ends with it. Its ELOOP, or the ENOTDIR
// of a link opened as a directory, is said of the name on the way that is
// the link: "var/lib/dpkg", not the "status" below it.
std::string OpenError(int dir, const std::string& rel, const std::string& shown, int err) {
  if (err == ELOOP || err == ENOTDIR) {
    // Each name is looked at without following it, once those before it
    // were found to be no link.
    for (size_t end = rel.find('/');; end = rel.find('/', end + 1)) {
      struct stat st;
      if (::fstatat(dir, rel.substr(0, end).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
      if (S_ISLNK(st.st_mode)) {
        const size_t after = end == std::string::npos ? 0 : rel.size() - end;
        return shown.substr(0, shown.size() - after) + ": a symbolic link, which is not followed";
      }
      if (end == std::string::npos) break;
    }
  }
  return base::OsError("open", shown, err);
}

// Reads `rel` below `dir` whole: a regular file reached through no link.
// A missing file is kMissing; anything else that fails is kFailed with
// `*err` naming `shown`.
Got ReadBelow(int dir, const std::string& rel, const std::string& shown, size_t limit,
              std::string* text, std::string* err) {
  text->clear();
  base::File f(base::OpenBeneath(dir, rel.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!f.valid()) {
    if (errno == ENOENT) return Got::kMissing;
    *err = OpenError(dir, rel, shown, errno);
    return Got::kFailed;
  }
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) {
    *err = base::OsError("stat", shown, errno);
    return Got::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = shown + ": not a regular file";
    return Got::kFailed;
  }
  // Room for the whole file in one read: the room a reused string has
  // would be cleared to zeros for each small file.
  std::string got;
  got.reserve(std::min(static_cast<size_t>(st.st_size), limit) + 1);
  const base::ReadEnd end = base::ReadAll(f.fd(), limit, &got);
  *text = std::move(got);
  switch (end) {
    case base::ReadEnd::kWhole: return Got::kRead;
    case base::ReadEnd::kTooBig:
      *err = shown + ": more than " + std::to_string(limit >> 20) + " MiB";
      return Got::kFailed;
    case base::ReadEnd::kFailed: break;
  }
  *err = base::OsError("read", shown, errno);
  return Got::kFailed;
}

// The root's top-level links into usr: "bin" -> "usr/bin" or "/usr/bin".
UsrLinks ReadUsrLinks(int root) {
  UsrLinks links;
  const int fd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return links;
  DIR* const dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return links;
  }
  while (const struct dirent* e = ::readdir(dir)) {
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == "usr") continue;
    char target[4096];
    const ssize_t n = ::readlinkat(root, name.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) == sizeof target) continue;
    // Read as the root's own /: a relative target is relative to it.
    const std::string clean = base::Clean("/" + std::string(target, static_cast<size_t>(n)));
    if (clean.size() > 5 && clean.compare(0, 5, "/usr/") == 0) {
      links.links.emplace_back(name, clean);
    }
  }
  ::closedir(dir);
  std::sort(links.links.begin(), links.links.end());
  return links;
}

// os-release's text: etc/os-release, which on Debian is a relative link to
// ../usr/lib/os-release, followed only when it stays in the root (an
// absolute target is the root's own path), then usr/lib/os-release.
std::string ReadOsReleaseText(int root) {
  std::string text, err;
  if (ReadBelow(root, "etc/os-release", "etc/os-release", kOsReleaseLimit, &text, &err) ==
      Got::kRead) {
    return text;
  }
  char target[4096];
  const ssize_t n = ::readlinkat(root, "etc/os-release", target, sizeof target);
  if (n > 0 && static_cast<size_t>(n) < sizeof target) {
    const std::string to(target, static_cast<size_t>(n));
    const std::string rel = base::Clean(to[0] == '/' ? to : "/etc/" + to);
    if (rel.size() > 1 &&
        ReadBelow(root, rel.substr(1), rel, kOsReleaseLimit, &text, &err) == Got::kRead) {
      return text;
    }
  }
  if (ReadBelow(root, "usr/lib/os-release", "usr/lib/os-release", kOsReleaseLimit, &text, &err) ==
      Got::kRead) {
    return text;
  }
  return {};
}

}  // namespace

OsRelease ParseOsRelease(std::string_view text) {
  OsRelease os;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, eq);
    std::string_view raw = line.substr(eq + 1);
    std::string value;
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
      const char quote = raw[0];
      bool closed = false;
      for (size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == quote) {
          closed = i + 1 == raw.size();
          break;
        }
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value.push_back(raw[i]);
      }
      if (!closed) continue;
    } else {
      value = raw;
    }
    if (name == "ID") os.id = value;
    if (name == "VERSION_ID") os.version_id = value;
  }
  return os;
}

bool ReadRootDb(const std::string& root, std::unique_ptr<PackageDb>* db, OsRelease* os,
                Skips* skips, std::string* err) {
  const base::File root_dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_dir.valid()) {
    *err = base::OsError("open", root, errno);
    return false;
  }
  const std::string dpkg = base::Join(root, "var/lib/dpkg");
  std::string text;
  const std::string status_name = dpkg + "/status";
  switch (ReadBelow(root_dir.fd(), "var/lib/dpkg/status", status_name, kStatusLimit, &text, err)) {
    case Got::kRead: break;
    case Got::kMissing:
      *err = status_name + ": not there: no dpkg database in " + root;
      return false;
    case Got::kFailed: return false;
  }
  std::vector<DebPackage> packages;
  if (!ParseStatus(text, &packages, skips, err)) {
    *err = status_name + ": " + *err;
    return false;
  }
  std::vector<Diversion> diversions;
  const std::string diversions_name = dpkg + "/diversions";
  switch (ReadBelow(root_dir.fd(), "var/lib/dpkg/diversions", diversions_name, kInfoLimit, &text,
                    err)) {
    case Got::kRead:
      if (!ParseDiversions(text, &diversions, err)) {
        *err = diversions_name + ": " + *err;
        return false;
      }
      break;
    case Got::kMissing: break;
    case Got::kFailed: return false;
  }
  const base::File info(
      base::OpenBeneath(root_dir.fd(), "var/lib/dpkg/info", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!info.valid()) {
    *err = OpenError(root_dir.fd(), "var/lib/dpkg/info", dpkg + "/info", errno);
    return false;
  }
  auto built = std::make_unique<PackageDb>(diversions, ReadUsrLinks(root_dir.fd()));
  std::string sums;
  for (DebPackage& package : packages) {
    const std::string name = package.InfoName();
    const std::string who = "package " + name + " " + package.version;
    const std::string list_name = dpkg + "/info/" + name + ".list";
    std::string why;
    const Got list = ReadBelow(info.fd(), name + ".list", list_name, kInfoLimit, &text, &why);
    if (list == Got::kMissing) {
      skips->push_back(who + ": no file list " + list_name);
      continue;
    }
    if (list == Got::kFailed) {
      skips->push_back(who + ": " + why);
      continue;
    }
    // Without its sums the package still owns its files; only whether
    // they changed is not known.
    const std::string sums_name = dpkg + "/info/" + name + ".md5sums";
    if (ReadBelow(info.fd(), name + ".md5sums", sums_name, kInfoLimit, &sums, &why) ==
        Got::kFailed) {
      skips->push_back(who + ": its sums are not used: " + why);
      sums.clear();
    }
    std::string sums_err;
    if (!built->Add(std::move(package), text, sums, &why, &sums_err)) {
      skips->push_back(who + ": " + list_name + ": " + why);
      continue;
    }
    if (!sums_err.empty()) {
      skips->push_back(who + ": its sums are not used: " + sums_name + ": " + sums_err);
    }
  }
  *os = ParseOsRelease(ReadOsReleaseText(root_dir.fd()));
  *db = std::move(built);
  return true;
}

}  // namespace tessary::report_tool
