#include "business_cus/walk.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fatal.h"
#include "base/os_error.h"
#include "base/output.h"
#include "base/path.h"
#include "business_cus/order_key.h"
#include "business_cus/processor.h"
#include "business_cus/workers.h"

namespace tessary::business_cus {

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

// The size of entry `i` of `node`, a regular file when listed, read from the
// open directory `dir_fd`, when it will be opened: a large file is handed
// out on its own, into `large`, so that it does not wait for its turn to be
// examined (on a tree where one file's digest is most of the run, that turn
// comes too late). Returns the bytes that examining the file in its batch
// may read.
int64_t LookUpSize(int dir_fd, const std::shared_ptr<DirNode>& node, uint32_t i,
                   const WalkRules& rules, std::vector<LargeFile>* large) {
  const std::string_view name = node->entries.name(i);
  if (rules.suffixes.Classify(name) == SuffixVerdict::kBlack) return 0;
  struct stat st;
  const auto start = StallMeter::Clock::now();
  const int rc = ::fstatat(dir_fd, name.data(), &st, AT_SYMLINK_NOFOLLOW);
  StallMeter::Note(start);
  if (rc != 0 || !S_ISREG(st.st_mode)) return 0;  // whatever went wrong, examining it will tell
  if (st.st_size < kLargeFile) return st.st_size;
  if (node->early.empty()) node->early.resize(node->entries.size());
  node->early[i] = true;
  large->push_back({st.st_size, node, i});
  return 0;
}

// Lists entries [begin, end) of `node`, read from the open directory
// `dir_fd`, into `out`. A batch is cut by bytes as well as by count, so that
// no worker is left with a long one at the end. On slow storage, where
// each status query and open waits for an answer, the sizes are not looked
// up one after the other, and batches are small, so that many workers ask
// at once.
void ListEntries(int dir_fd, const std::shared_ptr<DirNode>& node, uint32_t begin, uint32_t end,
                 const WalkRules& rules, Listed* out) {
  const bool slow = StallMeter::Slow();
  const uint32_t batch_size = slow ? kSlowBatchSize : kBatchSize;
  uint32_t first = begin, in_batch = 0;
  int64_t in_batch_bytes = 0;  // of the batch's files that will be read
  for (uint32_t i = begin; i < end; ++i) {
    const EntryType t = node->entries.type(i);
    if (t == EntryType::kLink) continue;
    if (t == EntryType::kDir) {
      const std::string_view name = node->entries.name(i);
      if (rules.ignore.count(std::string(name))) continue;
      std::string path = ChildPath(node->path, name);
      out->children.push_back({path, path, KeyOf(node->key, i), true});
      continue;
    }
    ++out->files;
    if (t == EntryType::kRegular && !slow) {
      in_batch_bytes += LookUpSize(dir_fd, node, i, rules, &out->large);
    }
    if (++in_batch == batch_size || in_batch_bytes >= kBatchBytes) {
      out->batches.push_back({node, first, i + 1, in_batch});
      first = i + 1;
      in_batch = 0;
      in_batch_bytes = 0;
    }
  }
  if (in_batch) out->batches.push_back({node, first, end, in_batch});
}

}  // namespace

bool ReadDirectory(const std::string& path, bool nofollow, DirEntries* out, std::string* err,
                   base::File* dir) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0);
  // Only the open is timed for the workers' stall meter: reading a big
  // directory takes long without waiting for the storage.
  const auto start = StallMeter::Clock::now();
  base::File fd(::open(path.c_str(), flags));
  StallMeter::Note(start);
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

FileList Processor::getDirFiles(const std::string& root) const {
  FileList list(*Config);
  // The root is examined without following a link, so a link named as the
  // scan path lists nothing unless a trailing slash resolves it.
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) WalkFailed(base::OsError("lstat", root, errno));
  if (S_ISLNK(st.st_mode) || list.rules().ignore.count(std::string(base::Base(root)))) {
    return list;
  }
  if (!S_ISDIR(st.st_mode)) {
    list.AddPath(root, /*nofollow=*/true);
    return list;
  }
  list.AddDirectory({root, base::Clean(root), "", false});
  return list;
}

void ReadDir(const DirTask& task, const WalkRules& rules, Listed* out) {
  auto node = std::make_shared<DirNode>();
  base::File dir;
  if (!ReadDirectory(task.path, task.nofollow, &node->entries, &out->error, &dir)) {
    out->failed = true;
    return;
  }
  node->path = task.base;
  node->key = task.key;
  const auto end = static_cast<uint32_t>(VisitedCount(node->entries, rules.ignore));
  if (end <= kDirPart) {
    ListEntries(dir.fd(), node, 0, end, rules, out);
    return;
  }
  // The status of each file is taken by several workers, a part each.
  node->early.assign(node->entries.size(), false);
  auto shared = std::make_shared<base::File>(std::move(dir));
  for (uint32_t b = 0; b < end; b += kDirPart) {
    out->parts.push_back({node, shared, b, std::min(end, b + kDirPart)});
  }
}

void ListDirPart(const DirPart& part, const WalkRules& rules, Listed* out) {
  ListEntries(part.dir->fd(), part.node, part.begin, part.end, rules, out);
}

void WalkFailed(const std::string& err) {
  base::WriteStdout("Error:  " + err + "\n");
  base::Abort(err);
}

}  // namespace tessary::business_cus
