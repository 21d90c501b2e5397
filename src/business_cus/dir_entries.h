// One directory's entries as the walk reads them: names, types and suffix
// verdicts, sorted, links, ignored names and excluded entries left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "business_cus/select.h"

namespace tessary::business_cus {

/// One directory's entries, sorted by name in byte order, their names kept
/// in one buffer.
struct DirEntries {
  struct Item {
    uint32_t offset;
    EntryType type;
    SuffixVerdict verdict;  // of a file; kTest for a directory
  };
  std::string names;  // each name followed by a zero byte
  std::vector<Item> items;

  size_t size() const { return items.size(); }
  std::string_view name(size_t i) const { return names.c_str() + items[i].offset; }
  EntryType type(size_t i) const { return items[i].type; }
  SuffixVerdict verdict(size_t i) const { return items[i].verdict; }
  void Add(std::string_view name, EntryType type, SuffixVerdict verdict);
  void Sort();
};

/// Reads the open directory `dir_fd`, named `path` in errors and `below`
/// below the scan path, in full and sorts its entries, leaving out symbolic
/// links, the names `rules` ignore and what they exclude, and gives each
/// file its suffix verdict.
/// Entries whose type the directory does not record are examined without
/// following links; one that vanished in between is left out. Returns false
/// with "readdirent PATH: ..." or "lstat PATH/NAME: ...".
bool ReadDirectory(int dir_fd, const std::string& path, std::string_view below,
                   const SelectionRules& rules, DirEntries* out, std::string* err);

}  // namespace tessary::business_cus
