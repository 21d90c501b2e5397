#include "business_cus/walk.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"
#include "base/path.h"

namespace tessary::business_cus {

void PathList::push_back(std::string_view path) {
  bytes_.append(path);
  ends_.push_back(bytes_.size());
}

std::string_view PathList::operator[](size_t i) const {
  uint64_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(bytes_).substr(begin, ends_[i] - begin);
}

void DirEntries::Add(std::string_view name, EntryType type) {
  items.push_back({static_cast<uint32_t>(names.size()), type});
  names.append(name).push_back('\0');
}

void DirEntries::Sort() {
  std::sort(items.begin(), items.end(), [this](const Item& a, const Item& b) {
    return std::string_view(names.c_str() + a.offset) < std::string_view(names.c_str() + b.offset);
  });
}

namespace {

EntryType TypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::kDir;
  if (S_ISLNK(mode)) return EntryType::kLink;
  if (S_ISREG(mode)) return EntryType::kRegular;
  return EntryType::kSpecial;
}

}  // namespace

bool ReadDirectory(const std::string& path, bool nofollow, DirEntries* out, std::string* err,
                   base::File* dir) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0);
  base::File fd(::open(path.c_str(), flags));
  if (!fd.valid()) {
    *err = base::OsError("open", path, errno);
    return false;
  }
  // The entries come straight from getdents64 into this buffer: a directory
  // stream would add a status query and a descriptor flag check per
  // directory, which add up over a large tree.
  alignas(struct dirent64) char buf[32 << 10];
  for (;;) {
    const ssize_t n = ::getdents64(fd.fd(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = base::OsError("readdirent", path, errno);
      return false;
    }
    for (ssize_t off = 0; off < n;) {
      const auto* de = reinterpret_cast<const struct dirent64*>(buf + off);
      off += de->d_reclen;
      std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      EntryType type;
      switch (de->d_type) {
        case DT_DIR: type = EntryType::kDir; break;
        case DT_LNK: type = EntryType::kLink; break;
        case DT_REG: type = EntryType::kRegular; break;
        case DT_UNKNOWN: {
          struct stat st;
          if (::fstatat(fd.fd(), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            *err = base::OsError("lstat", base::Join(path, name), errno);
            return false;
          }
          type = TypeOfMode(st.st_mode);
          break;
        }
        default: type = EntryType::kSpecial; break;
      }
      out->Add(name, type);
    }
  }
  out->Sort();
  if (dir) *dir = std::move(fd);
  return true;
}

size_t VisitedCount(const DirEntries& entries, const IgnoreSet& ignore) {
  for (size_t i = 0; i < entries.size(); ++i) {
    EntryType t = entries.type(i);
    if (t != EntryType::kDir && t != EntryType::kLink &&
        ignore.count(std::string(entries.name(i)))) {
      return i;
    }
  }
  return entries.size();
}

std::string ChildPath(std::string_view dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  if (dir != "/") path.push_back('/');
  path.append(name);
  return path;
}

bool WalkFiles(const std::string& root, const IgnoreSet& ignore, const FileSink& sink,
               std::string* err) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    *err = base::OsError("lstat", root, errno);
    return false;
  }
  const EntryType root_type = TypeOfMode(st.st_mode);
  if (root_type == EntryType::kLink || ignore.count(std::string(base::Base(root)))) return true;
  if (root_type != EntryType::kDir) {
    sink(root, root_type);
    return true;
  }
  // An explicit stack of directories being visited: depth is bounded by
  // memory, not by the thread's stack.
  struct Level {
    std::string path;  // cleaned
    DirEntries entries;
    size_t next = 0;
    size_t end = 0;
  };
  std::vector<Level> stack(1);
  stack.back().path = base::Clean(root);
  if (!ReadDirectory(root, false, &stack.back().entries, err)) return false;
  stack.back().end = VisitedCount(stack.back().entries, ignore);
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    const size_t i = top.next++;
    const EntryType type = top.entries.type(i);
    if (type == EntryType::kLink) continue;
    std::string path = ChildPath(top.path, top.entries.name(i));
    if (type != EntryType::kDir) {
      sink(path, type);
      continue;
    }
    if (ignore.count(std::string(top.entries.name(i)))) continue;
    Level child;
    if (!ReadDirectory(path, true, &child.entries, err)) return false;
    child.end = VisitedCount(child.entries, ignore);
    child.path = std::move(path);
    stack.push_back(std::move(child));
  }
  return true;
}

bool getDirFiles(const std::string& root, const IgnoreSet& ignore, PathList* out,
                 std::string* err) {
  return WalkFiles(root, ignore, [out](std::string_view path, EntryType) { out->push_back(path); },
                   err);
}

}  // namespace tessary::business_cus
