#include "business_cus/dir_entries.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/glob.h"
#include "base/os_error.h"
#include "base/path.h"

namespace tessary::business_cus {

void DirEntries::Add(std::string_view name, EntryType type, SuffixVerdict verdict) {
  items.push_back({static_cast<uint32_t>(names.size()), type, verdict});
  names.append(name).push_back('\0');
}

void DirEntries::Sort() {
  std::sort(items.begin(), items.end(), [this](const Item& a, const Item& b) {
    return std::string_view(names.c_str() + a.offset) < std::string_view(names.c_str() + b.offset);
  });
}

bool ReadDirectory(int dir_fd, const std::string& path, std::string_view below,
                   const SelectionRules& rules, DirEntries* out, std::string* err) {
  // Each entry's path below the scan path, for the -exclude patterns: the
  // directory's parts, and the entry's name for the last.
  std::vector<std::string_view> parts;
  if (rules.excluding()) base::SplitPath(below, &parts);
  // The entries come straight from getdents64 into this buffer: a directory
  // stream would add a status query and a descriptor flag check per
  // directory, which add up over a large tree.
  alignas(struct dirent64) char buf[32 << 10];
  for (;;) {
    const ssize_t n = ::getdents64(dir_fd, buf, sizeof buf);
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
      if (name == "." || name == ".." || rules.Ignored(name)) continue;
      if (rules.excluding()) {
        parts.push_back(name);
        const bool excluded = rules.Excluded(parts);
        parts.pop_back();
        if (excluded) continue;
      }
      EntryType type;
      switch (de->d_type) {
        case DT_DIR: type = EntryType::kDir; break;
        case DT_LNK: continue;
        case DT_REG: type = EntryType::kRegular; break;
        case DT_UNKNOWN: {
          // Some file systems do not record the type: ask, without
          // following a link.
          struct stat st;
          if (::fstatat(dir_fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            *err = base::OsError("lstat", base::Join(path, name), errno);
            return false;
          }
          if (S_ISLNK(st.st_mode)) continue;
          type = S_ISDIR(st.st_mode)   ? EntryType::kDir
                 : S_ISREG(st.st_mode) ? EntryType::kRegular
                                       : EntryType::kSpecial;
          break;
        }
        default: type = EntryType::kSpecial; break;
      }
      out->Add(name, type, type == EntryType::kDir ? SuffixVerdict::kTest : rules.Classify(name));
    }
  }
  out->Sort();
  return true;
}

}  // namespace tessary::business_cus
