// Puts the entries of a scan back in list order as they come, in any
// order, from the workers, so that the report can be written while the scan
// goes on and what is held stays small: an entry is handed on as soon as
// every entry before it in the list is known. What arrives meanwhile waits
// here, up to a budget of memory; past it, what waits is written to a
// temporary file in key order and read back when its turn comes, so that a
// big file early in the list, hashed for long, never makes the window hold
// the rest of the scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/file.h"
#include "business_cus/entry_chunk.h"

namespace tessary::business_cus {

class ReorderWindow {
 public:
  /// Entries [begin, end) of a chunk, next in list order.
  using Emit = std::function<void(const EntryChunk& chunk, size_t begin, size_t end)>;

  /// Holds about `budget` bytes at most in memory; more goes to a file
  /// without a name in `spill_dir` (empty: the current directory), which
  /// its errors name.
  ReorderWindow(size_t budget, std::string spill_dir);

  /// Takes entries in key order: their keys follow any given before, and
  /// each other.
  void Add(EntryChunk chunk);

  /// Hands every entry held whose key is below `complete` to `emit`, in key
  /// order, then spills what is left when it is over the budget. False with
  /// the error of writing or reading the file.
  bool Release(const Complete& complete, const Emit& emit, std::string* err);

  /// The bytes of entries held in memory.
  size_t held() const { return held_; }
  /// How many times entries were written out to the file.
  int spills() const { return static_cast<int>(runs_.size()); }

 private:
  // Entries in key order: a chunk in memory, or the part of a run of the
  // file read back so far.
  struct Source {
    EntryChunk chunk;
    size_t pos = 0;  // the next entry of `chunk`
    int run = -1;    // where the rest of a spilled run is read from; -1: none
  };
  // A stretch of the file: entries in key order, written back to back.
  struct Run {
    uint64_t next;  // what is still to be read of it
    uint64_t end;
    std::string buf;  // read and not yet made entries
    size_t at = 0;    // the next byte of `buf`
  };
  struct Later;  // the order of the heap: the source with the smallest key on top

  bool Drain(std::vector<Source>* heap, const Complete& bound, const Emit& emit, std::string* err);
  bool Spill(std::string* err);
  bool Refill(Source* s, std::string* err);
  bool Fail(const char* op, int e, std::string* err);

  const size_t budget_;
  const std::string spill_dir_;
  std::vector<Source> heap_;
  size_t held_ = 0;
  std::vector<Run> runs_;
  base::File file_;
  uint64_t file_size_ = 0;
};

}  // namespace tessary::business_cus
