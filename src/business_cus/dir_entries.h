// One directory's entries as the walk reads them: names and types, sorted,
// links and ignored names left out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessary::business_cus {

/// An entry's type, links not followed.
enum class EntryType : unsigned char {
  kDir,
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

/// Names looked up without making a string of each.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using IgnoreSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

/// Reads the open directory `dir_fd`, named `path` in errors, in full and
/// sorts its entries, leaving out symbolic links and names in `ignore`.
/// Entries whose type the directory does not record are examined without
/// following links; one that vanished in between is left out. Returns false
/// with "readdirent PATH: ..." or "lstat PATH/NAME: ...".
bool ReadDirectory(int dir_fd, const std::string& path, const IgnoreSet& ignore, DirEntries* out,
                   std::string* err);

}  // namespace tessary::business_cus
