// The directory walk that lists the candidate files of a scan.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

/// What the walk knows of a listed entry's type.
enum class EntryKind : unsigned char {
  kRegular,  // a regular file
  kSpecial,  // a pipe, socket or device
};

/// Called for each listed entry, in list order.
using FileSink = std::function<void(std::string_view path, EntryKind kind)>;

/// Walks `root` as getDirFiles does, handing each listed path to `sink` as
/// soon as its directory has been read.
bool WalkFiles(const std::string& root, const std::unordered_set<std::string>& ignore,
               const FileSink& sink, std::string* err);

/// Lists the files under `root`, depth first, each directory's entries in
/// byte order of their names. Paths are `root` for the root itself and the
/// parent's path joined with the name and cleaned below it. Symbolic links
/// are neither listed nor followed (the root is examined without following
/// one). An entry whose name is in `ignore` ends the visit of the rest of its
/// directory, and is not descended into when it is a directory. Everything
/// else that is not a directory is listed: regular files, pipes, sockets,
/// devices. Returns false with the error that ended the walk: the root's
/// "lstat ROOT: ..." or a directory's "open DIR: ..." / "readdirent DIR: ...".
bool getDirFiles(const std::string& root, const std::unordered_set<std::string>& ignore,
                 PathList* out, std::string* err);

}  // namespace tessary::business_cus
