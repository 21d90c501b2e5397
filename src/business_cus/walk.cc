#include "business_cus/walk.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/open_beneath.h"
#include "base/os_error.h"
#include "base/path.h"
#include "business_cus/order_key.h"
#include "business_cus/file_list.h"

namespace tessary::business_cus {

namespace {

// The bytes that examining entry `i` of `node`, a regular file when listed,
// may read in its batch, its status taken from the open directory `dir_fd`,
// no link followed, when `rules` have it opened; none on `slow` storage. A large
// file is handed out on its own, into `large`, so that it does not wait for
// its turn to be examined (on a tree where one file's digest is most of the
// run, that turn comes too late). A file whose status is the one recorded
// for it is marked to be taken from its record instead.
int64_t LookUpSize(int dir_fd, const std::shared_ptr<DirNode>& node, uint32_t i, bool slow,
                   const SelectionRules& rules, StallMeter* meter, std::vector<LargeFile>* large) {
  const std::string_view name = node->entries.name(i);
  if (!rules.Opened(node->entries.verdict(i))) return 0;
  struct stat st;
  const auto start = StallMeter::Clock::now();
  const int rc = ::fstatat(dir_fd, name.data(), &st, AT_SYMLINK_NOFOLLOW);
  meter->Note(start);
  if (rc != 0) return 0;  // whatever went wrong, examining it will tell
  if (node->cached && node->cached->Matches(i, st)) {
    node->cached->trusted[i] = true;
    return 0;
  }
  if (slow || !S_ISREG(st.st_mode)) return 0;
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
// at once; the status of a file with a record is taken all the same, since
// it spares the file's open and reads.
void ListEntries(int dir_fd, const std::shared_ptr<DirNode>& node, uint32_t begin, uint32_t end,
                 const SelectionRules& rules, StallMeter* meter, Listed* out) {
  const bool slow = meter->Slow();
  const uint32_t batch_size = slow ? kSlowBatchSize : kBatchSize;
  uint32_t first = begin, in_batch = 0;
  int64_t in_batch_bytes = 0;  // of the batch's files that will be read
  for (uint32_t i = begin; i < end; ++i) {
    const EntryType t = node->entries.type(i);
    if (t == EntryType::kDir) {
      std::string path = ChildPath(node->path, node->entries.name(i));
      out->children.push_back({node->anchor, node->RelOf(i), path, path, KeyOf(node->key, i),
                               RelChild(node->below, node->entries.name(i))});
      continue;
    }
    ++out->files;
    if (t == EntryType::kRegular && (!slow || (node->cached && node->cached->at[i] != 0))) {
      in_batch_bytes += LookUpSize(dir_fd, node, i, slow, rules, meter, &out->large);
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

// Gives `node` the records the earlier scan made of its files, if any.
void AttachRecords(const WalkRules& rules, DirNode* node) {
  auto cached = std::make_unique<DirRecords>();
  if (!rules.cache->Records(BelowRoot(rules.root, node->path), &cached->bytes)) return;
  cached->Match(node->entries, node->entries.size());
  node->cached = std::move(cached);
}

}  // namespace

std::string RelChild(std::string_view rel, std::string_view name) {
  if (rel.empty()) return std::string(name);
  std::string path;
  path.reserve(rel.size() + 1 + name.size());
  path.append(rel).push_back('/');
  path.append(name);
  return path;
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

int OpenListed(const ListedFile& file, const std::string& path, bool* noatime) {
  const DirNode& dir = *file.dir;
  const std::string rel = dir.names_are_paths ? std::string() : dir.RelOf(file.index);
  const auto open = [&](int flags) {
    if (dir.names_are_paths) return ::open(path.c_str(), flags | (dir.nofollow ? O_NOFOLLOW : 0));
    const AnchorLease anchor(*dir.anchor);
    if (anchor.fd() < 0) return -1;
    const int fd = base::OpenBeneath(anchor.fd(), rel.c_str(), flags);
    // The deep anchors kept open for later give way to the file.
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && CloseIdleAnchors()) {
      return base::OpenBeneath(anchor.fd(), rel.c_str(), flags);
    }
    return fd;
  };
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (*noatime) {
    const int fd = open(flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    *noatime = false;
  }
  return open(flags);
}

bool ListRoot(const std::string& root, FileList* list, ScanError* err) {
  const auto failed = [err](std::string text) {
    *err = {std::move(text), /*walk=*/true};
    return false;
  };
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return failed(base::OsError("lstat", root, errno));
  if (list->rules().select.Ignored(base::Base(root))) return true;
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    list->AddPath(root, /*nofollow=*/true);
    return true;
  }
  // The scan path itself is followed when it is a link, as find -H does;
  // nothing below it is.
  base::File dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno == ENOTDIR && S_ISLNK(st.st_mode)) {
      list->AddPath(root, /*nofollow=*/false);  // a link to a file
      return true;
    }
    return failed(base::OsError("open", root, errno));
  }
  list->AddDirectory({std::make_shared<const AnchorDir>(std::move(dir)), ".", root,
                      base::Clean(root), ""});
  return true;
}

void ReadDir(const DirTask& task, const WalkRules& rules, StallMeter* meter, Listed* out) {
  // Only the open is timed for the workers' stall meter: reading a big
  // directory takes long without waiting for the storage.
  const auto start = StallMeter::Clock::now();
  base::File dir;
  {
    const AnchorLease anchor(*task.anchor);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (anchor.fd() >= 0) dir = base::File(base::OpenBeneath(anchor.fd(), task.rel.c_str(), flags));
    if (!dir.valid() && anchor.fd() >= 0 && (errno == EMFILE || errno == ENFILE) &&
        CloseIdleAnchors()) {
      dir = base::File(base::OpenBeneath(anchor.fd(), task.rel.c_str(), flags));
    }
  }
  meter->Note(start);
  if (!dir.valid()) {
    const int e = errno;
    out->error = base::OsError("open", task.path, e);
    // Gone from where it was listed, or swapped for a link or a file, which
    // are not followed: the tree changed under the walk, which goes on.
    if (e == ENOENT || e == ENOTDIR || e == ELOOP) {
      out->vanished = true;
    } else {
      out->failed = true;
    }
    return;
  }
  auto node = std::make_shared<DirNode>();
  if (!ReadDirectory(dir.fd(), task.path, task.below, rules.select, &node->entries,
                     &out->error)) {
    out->failed = true;
    return;
  }
  if (!rules.own.empty()) LeaveOutOwn(dir.fd(), rules.own, &node->entries);
  node->path = task.base;
  node->key = task.key;
  node->below = task.below;
  if (rules.cache) AttachRecords(rules, node.get());
  if (task.rel.size() >= kAnchorDepth) {
    // What is below it is opened below it, from now on named by its path
    // below its own anchor and known by its device and inode.
    struct stat st;
    if (::fstat(dir.fd(), &st) != 0) {
      out->error = base::OsError("open", task.path, errno);
      out->failed = true;
      return;
    }
    node->anchor = std::make_shared<const AnchorDir>(task.anchor, task.rel, st);
  } else {
    node->anchor = task.anchor;
    if (task.rel != ".") node->rel = task.rel;
  }
  const int dir_fd = dir.fd();
  const auto end = static_cast<uint32_t>(node->entries.size());
  const uint32_t part = node->cached && meter->Slow() ? kSlowDirPart : kDirPart;
  if (end <= part) {
    ListEntries(dir_fd, node, 0, end, rules.select, meter, out);
    return;
  }
  // The status of each file is taken by several workers, a part each.
  node->early.assign(node->entries.size(), false);
  // Kept open while the parts are listed.
  const auto kept = std::make_shared<const base::File>(std::move(dir));
  for (uint32_t b = 0; b < end; b += part) {
    out->parts.push_back({node, kept, b, std::min(end, b + part)});
  }
}

// The names were ruled on when the directory was read.
void ListDirPart(const DirPart& part, const WalkRules& rules, StallMeter* meter, Listed* out) {
  ListEntries(part.dir->fd(), part.node, part.begin, part.end, rules.select, meter, out);
}

}  // namespace tessary::business_cus
