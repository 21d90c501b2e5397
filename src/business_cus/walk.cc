#include "business_cus/walk.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"
#include "business_cus/path.h"

namespace tessary::business_cus {

void PathList::push_back(std::string_view path) {
  bytes_.append(path);
  ends_.push_back(bytes_.size());
}

std::string_view PathList::operator[](size_t i) const {
  uint64_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(bytes_).substr(begin, ends_[i] - begin);
}

namespace {

enum class Kind : unsigned char { kDir, kLink, kRegular, kSpecial };

Kind KindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::kDir;
  if (S_ISLNK(mode)) return Kind::kLink;
  if (S_ISREG(mode)) return Kind::kRegular;
  return Kind::kSpecial;
}

// One directory's entries, names kept in one buffer and sorted by byte order.
struct Entries {
  std::string names;  // each name followed by a zero byte
  struct Item {
    uint32_t offset;
    Kind kind;
  };
  std::vector<Item> items;
  size_t next = 0;  // the next item to visit
  std::string path;

  std::string_view name(const Item& it) const { return names.c_str() + it.offset; }
};

// Reads the directory `path` in full. Entries whose kind the directory does
// not record are examined without following links; one that vanished in
// between is left out.
bool ReadDir(const std::string& path, bool nofollow, Entries* out, std::string* err) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    *err = base::OsError("open", path, errno);
    return false;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    *err = base::OsError("open", path, errno);
    ::close(fd);
    return false;
  }
  out->path = path;
  for (;;) {
    errno = 0;
    struct dirent* de = ::readdir(dir);
    if (!de) {
      if (errno != 0) {
        *err = base::OsError("readdirent", path, errno);
        ::closedir(dir);
        return false;
      }
      break;
    }
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    Kind kind;
    switch (de->d_type) {
      case DT_DIR: kind = Kind::kDir; break;
      case DT_LNK: kind = Kind::kLink; break;
      case DT_REG: kind = Kind::kRegular; break;
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          *err = base::OsError("lstat", Join(path, name), errno);
          ::closedir(dir);
          return false;
        }
        kind = KindOfMode(st.st_mode);
        break;
      }
      default: kind = Kind::kSpecial; break;
    }
    out->items.push_back({static_cast<uint32_t>(out->names.size()), kind});
    out->names.append(name).push_back('\0');
  }
  ::closedir(dir);
  std::sort(out->items.begin(), out->items.end(), [out](const Entries::Item& a,
                                                        const Entries::Item& b) {
    return out->name(a) < out->name(b);
  });
  return true;
}

enum class Visit { kGoOn, kSkip };

// What the walk does with one entry that could be examined.
Visit VisitEntry(const std::string& path, Kind kind, const std::unordered_set<std::string>& ignore,
                 const FileSink& sink) {
  if (kind == Kind::kLink) return Visit::kGoOn;
  if (ignore.count(std::string(Base(path)))) return Visit::kSkip;
  if (kind != Kind::kDir) {
    sink(path, kind == Kind::kRegular ? EntryKind::kRegular : EntryKind::kSpecial);
  }
  return Visit::kGoOn;
}

}  // namespace

bool getDirFiles(const std::string& root, const std::unordered_set<std::string>& ignore,
                 PathList* out, std::string* err) {
  return WalkFiles(root, ignore, [out](std::string_view path, EntryKind) { out->push_back(path); },
                   err);
}

bool WalkFiles(const std::string& root, const std::unordered_set<std::string>& ignore,
               const FileSink& sink, std::string* err) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) {
    *err = base::OsError("lstat", root, errno);
    return false;
  }
  Kind root_kind = KindOfMode(st.st_mode);
  if (VisitEntry(root, root_kind, ignore, sink) == Visit::kSkip || root_kind != Kind::kDir) {
    return true;
  }
  // An explicit stack of open directories: depth is bounded by memory, not
  // by the thread's stack.
  std::vector<Entries> stack(1);
  if (!ReadDir(root, false, &stack.back(), err)) return false;
  while (!stack.empty()) {
    Entries& top = stack.back();
    if (top.next == top.items.size()) {
      stack.pop_back();
      continue;
    }
    const Entries::Item item = top.items[top.next++];
    std::string path = Join(top.path, top.name(item));
    if (VisitEntry(path, item.kind, ignore, sink) == Visit::kSkip) {
      // An ignored directory is not entered; any other ignored entry ends
      // the visit of its directory.
      if (item.kind != Kind::kDir) top.next = top.items.size();
      continue;
    }
    if (item.kind != Kind::kDir) continue;
    Entries child;
    if (!ReadDir(path, true, &child, err)) return false;
    stack.push_back(std::move(child));
  }
  return true;
}

}  // namespace tessary::business_cus
