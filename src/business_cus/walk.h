// The directory walk that lists the candidate files of a scan: depth first,
// each directory's entries in byte order of their names, symbolic links
// neither listed nor followed, and entries with an ignored name left out: a
// directory is not entered, a file is not listed. Processor::getDirFiles
// starts it; its steps, reading one directory or listing part of a big one,
// are run by getBinaryData's workers (see scheduler.h), so that listing and
// fingerprinting overlap.
//
// The tree may be changed by whoever owns it while it is scanned, and the
// scan may run as root. So below the scan path nothing is opened by its full
// path: every directory and file is opened below an open directory, its
// anchor, with no symbolic link followed in any component (OpenBeneath). The
// scan path's directory is the first anchor; a directory whose path below
// its anchor has grown long becomes the anchor of what is below it, so that
// paths of any length and depth can be opened. Only the first is held open
// throughout; the others are opened again from theirs when needed
// (anchor_dir.h), so that few directories are held open whatever the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "base/file.h"
#include "business_cus/anchor_dir.h"
#include "business_cus/batching.h"
#include "business_cus/dir_entries.h"
#include "business_cus/own_files.h"
#include "business_cus/scan_cache.h"
#include "business_cus/scan_error.h"
#include "business_cus/select.h"
#include "business_cus/worker_pool.h"

namespace tessary::business_cus {

/// `name` below `rel`, a path below an anchor; `rel` empty is the anchor.
std::string RelChild(std::string_view rel, std::string_view name);

/// The path of entry `name` of the directory at the cleaned path `dir`:
/// the same as joining and cleaning them.
std::string ChildPath(std::string_view dir, std::string_view name);

/// A directory that has been read, shared by the batches of its files; or
/// the paths of a list given by name.
struct DirNode {
  std::string path;  // cleaned; the children's paths are made from it
  std::string key;   // its order key (order_key.h)
  Anchor anchor;     // what it is opened below
  std::string rel;   // its path below `anchor`; empty: the anchor itself
  std::string below;  // its path below the scan path; empty: the scan path
  DirEntries entries;
  bool names_are_paths = false;  // a list given by name rather than a directory
  bool nofollow = true;          // names_are_paths: not opened when a link
  // Files taken out of their batches to be examined first; a byte each,
  // since the parts of a big directory are listed at the same time.
  std::vector<char> early;
  // With a cache, the earlier scan's records of the directory's files, if
  // it had any.
  std::unique_ptr<DirRecords> cached;

  std::string PathOf(uint32_t i) const {
    return names_are_paths ? std::string(entries.name(i)) : ChildPath(path, entries.name(i));
  }
  /// Entry `i`'s path below `anchor`.
  std::string RelOf(uint32_t i) const { return RelChild(rel, entries.name(i)); }
};

/// A listed file: entry `index` of `dir`.
struct ListedFile {
  const DirNode* dir;
  uint32_t index;

  EntryType type() const { return dir->entries.type(index); }
  std::string_view name() const { return dir->entries.name(index); }
  std::string path() const { return dir->PathOf(index); }
};

/// Opens the listed `file`, whose path is `path`, for reading: below its
/// directory's anchor with no link followed in any component, or by its
/// name when it was given by name. Never blocks on a pipe nor takes a
/// terminal as the controlling one. While `*noatime`, asks not to update the
/// access time, which only the owner (or root) may: once refused, `*noatime`
/// is cleared. Returns the descriptor, or -1 with errno set.
int OpenListed(const ListedFile& file, const std::string& path, bool* noatime);

/// A directory for the walk to read.
struct DirTask {
  Anchor anchor;     // what it is opened below
  std::string rel;   // its path below `anchor`, "." for the anchor itself
  std::string path;  // as it is named in errors
  std::string base;  // cleaned, for the children's paths
  std::string key;
  std::string below = {};  // its path below the scan path, empty for the scan path's
};

/// A part of a big directory, listed on its own so that several workers
/// take the status of its files.
struct DirPart {
  std::shared_ptr<DirNode> node;
  std::shared_ptr<const base::File> dir;  // open until every part is listed
  uint32_t begin, end;              // entries [begin, end) of `node`
};

/// Listed files handed out together: the files among entries [begin, end)
/// of `dir`, but for those taken out early.
struct Batch {
  std::shared_ptr<const DirNode> dir;
  uint32_t begin, end;
  uint32_t files;  // how many of the entries are files

  /// Whether entry `i` is one of the batch's files.
  bool Holds(uint32_t i) const {
    return dir->entries.type(i) != EntryType::kDir && (dir->early.empty() || !dir->early[i]);
  }
};

/// A large listed file, not examined yet: entry `index` of `dir`, of `size`
/// bytes when it was listed.
struct LargeFile {
  int64_t size;
  std::shared_ptr<DirNode> dir;
  uint32_t index;
};

/// What reading a directory, or listing a part of a big one, gave.
struct Listed {
  std::vector<DirTask> children;   // in list order
  std::vector<DirPart> parts;      // of a big directory, to be listed
  std::vector<Batch> batches;
  std::vector<LargeFile> large;
  uint64_t files = 0;
  bool failed = false;  // reading the directory failed with `error`
  // The directory was gone when it was opened, removed or renamed, or
  // replaced by a link or a file: passed over, `error` saying why, as a file
  // that vanished is.
  bool vanished = false;
  std::string error;
};

constexpr uint32_t kDirPart = 4096;  // entries of a directory listed by one worker
// The same on slow storage for a directory with records in the cache: there
// listing it takes the status of each file, which waits for an answer.
constexpr uint32_t kSlowDirPart = 64;
// A directory whose path below its anchor is this long becomes an anchor:
// a child's path below it then stays well within what a path may hold.
constexpr size_t kAnchorDepth = 2048;

/// What every step of a walk goes by: the selection rules, by which ignored
/// names and what -exclude matches are left out and the size of a file that
/// is not opened (a black-listed one, but with -archives) is never looked
/// up.
/// With a cache, the files examined are recorded for the new one, and where
/// the earlier scan recorded a directory's files, the walk takes the status
/// of each as it lists it, and marks those found unchanged.
struct WalkRules {
  SelectionRules select;
  bool record = false;              // records are made for a new cache
  const ScanCache* cache = nullptr;  // the earlier scan's records, if any
  std::string root;                 // the cleaned scan path the records are below
  std::vector<OwnFile> own;         // never listed
};

/// Reads the directory of `task` and lists its entries into `out`: its
/// subdirectories to read, its files in batches, its large files on their
/// own; a directory of more than kDirPart entries (kSlowDirPart on slow
/// storage for a directory with records) is left in parts for
/// ListDirPart. A directory that vanished since it was listed, or is no
/// longer one, is passed over (`out->vanished`); one that cannot be read
/// fails (`out->failed`). The calls to the storage are noted on `meter`, whose pool's
/// view of the storage decides how the files are batched.
void ReadDir(const DirTask& task, const WalkRules& rules, StallMeter* meter, Listed* out);

/// Lists the entries of `part` into `out`.
void ListDirPart(const DirPart& part, const WalkRules& rules, StallMeter* meter, Listed* out);

class FileList;

/// Starts the walk of `root` in `*list`, which has the walk's rules: the
/// root is examined here and its directory opened, to be read by ReadDir.
/// An ignored name as the root lists nothing; a root that is neither a
/// directory nor a link is listed alone; a link as the root is followed, to
/// a directory that is walked or a file that is listed. False with the walk
/// error "lstat ROOT: ..." or "open ROOT: ...".
bool ListRoot(const std::string& root, FileList* list, ScanError* err);

}  // namespace tessary::business_cus
