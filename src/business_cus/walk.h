// The directory walk that lists the candidate files of a scan, and the
// pieces it is made of, which the parallel scan uses too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/file.h"
#include "business_cus/fs.h"

namespace tessary::business_cus {

/// An append-only list of paths kept in one buffer: a few bytes of overhead
/// per path instead of a string object each.
class PathList {
 public:
  void push_back(std::string_view path);
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const;

 private:
  std::string bytes_;
  std::vector<uint64_t> ends_;
};

/// An entry's type, links not followed.
enum class EntryType : unsigned char {
  kDir,
  kLink,
  kRegular,
  kSpecial,  // a pipe, socket or device
  kUnknown,  // not examined: a path given by name
};

/// One directory's entries, sorted by name in byte order, their names kept
/// in one buffer.
struct DirEntries {
  struct Item {
    uint32_t offset;
    EntryType type;
  };
  std::string names;  // each name followed by a zero byte
  std::vector<Item> items;

  size_t size() const { return items.size(); }
  std::string_view name(size_t i) const { return names.c_str() + items[i].offset; }
  EntryType type(size_t i) const { return items[i].type; }
  void Add(std::string_view name, EntryType type);
  void Sort();
};

using IgnoreSet = std::unordered_set<std::string>;

/// Reads the directory `path` in full and sorts its entries. Entries whose
/// type the directory does not record are examined without following links;
/// one that vanished in between is left out. With `nofollow`, a `path` that
/// is a symbolic link is not opened. Returns false with "open PATH: ..." or
/// "readdirent PATH: ...". When `dir` is given, it receives the directory,
/// still open, for looking up entries relative to it.
bool ReadDirectory(const std::string& path, bool nofollow, DirEntries* out, std::string* err,
                   base::File* dir = nullptr);

/// How many of a directory's sorted entries the walk visits: an entry that is
/// neither a directory nor a link and whose name is in `ignore` ends the
/// visit of its directory, itself included.
size_t VisitedCount(const DirEntries& entries, const IgnoreSet& ignore);

/// The path of entry `name` of the directory at the cleaned path `dir`:
/// the same as joining and cleaning them.
std::string ChildPath(std::string_view dir, std::string_view name);

/// Called for each listed entry, in list order.
using FileSink = std::function<void(std::string_view path, EntryType type)>;

/// Walks `root` as getDirFiles does, handing each listed path to `sink` in
/// list order.
bool WalkFiles(const std::string& root, const IgnoreSet& ignore, const FileSink& sink,
               std::string* err);

/// Lists the files under `root`, depth first, each directory's entries in
/// byte order of their names. Paths are `root` for the root itself and the
/// parent's path joined with the name and cleaned below it. Symbolic links
/// are neither listed nor followed (the root is examined without following
/// one). An entry whose name is in `ignore` ends the visit of the rest of its
/// directory, and is not descended into when it is a directory. Everything
/// else that is not a directory is listed: regular files, pipes, sockets,
/// devices. Returns false with the error that ended the walk: the root's
/// "lstat ROOT: ..." or a directory's "open DIR: ..." / "readdirent DIR: ...".
bool getDirFiles(const std::string& root, const IgnoreSet& ignore, PathList* out,
                 std::string* err);

}  // namespace tessary::business_cus
