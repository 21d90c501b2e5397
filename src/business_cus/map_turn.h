// Which of the big files being hashed is read through a mapping.
//
// A big file hashed from a read-only mapping skips the copy out of the page
// cache, about a tenth of its time, and a run lasts at least as long as its
// biggest file takes. But pages mapped and let go by several threads at
// once stall them all: letting a part go interrupts every processor running
// a worker, and mapping a file holds up their page faults. So one file at a
// time has the turn: the one with the most bytes left, which the end of the
// run waits for. A file that gets the turn while the one before still has a
// window mapped waits for its next window, so that no more than one window
// costs resident memory at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tessary::base {
class FileMapping;
}

namespace tessary::business_cus {

// Files this large are hashed from a read-only mapping while they have the
// turn, a window at a time, and read otherwise.
constexpr int64_t kMapFrom = 64 << 20;
// A window costs this much of the process's resident memory while mapped.
constexpr int64_t kMapWindow = 8 << 20;

class MapTurn {
 public:
  /// `hold_margin`: a file keeps the turn until another has this many
  /// bytes more left, so that two of about the same size do not pass it to
  /// and fro.
  explicit MapTurn(int64_t hold_margin) : hold_margin_(hold_margin) {}

  /// Whether `stream`, which has `left` bytes to hash, is to read the next
  /// part through a mapping; joins the files that may have the turn. If so,
  /// Unmapped() must follow once that part is let go.
  bool Take(const void* stream, int64_t left);

  /// The part that Take() let `stream` map is let go.
  void Unmapped(const void* stream);

  /// `stream` is hashed, or read no longer through a mapping.
  void Leave(const void* stream);

 private:
  const int64_t hold_margin_;
  std::mutex mu_;  // guards the three below
  std::vector<std::pair<const void*, int64_t>> streams_;  // and the bytes each has left
  const void* holder_ = nullptr;
  const void* mapping_ = nullptr;  // the stream with a part mapped now
};

/// A big file's place among those that may have the process's turn, for as
/// long as it is being read; none for a null `stream`.
class MapTurnEntry {
 public:
  explicit MapTurnEntry(const void* stream) : stream_(stream) {}
  ~MapTurnEntry() { Leave(); }
  MapTurnEntry(const MapTurnEntry&) = delete;
  MapTurnEntry& operator=(const MapTurnEntry&) = delete;

  bool active() const { return stream_ != nullptr; }
  bool Take(int64_t left);
  void Unmapped();
  void Leave();

 private:
  const void* stream_;
};

enum class MappedWindow { kRead, kConsumed, kShort };

/// Gives the window of `len` bytes at `offset`, of the open file `fd` of
/// `size` bytes, to `consume` from `mapping` if the file has the turn and
/// the page cache holds the window: what must come from storage is read
/// instead, since faulting it in through a mapping waits for each read in
/// turn, where reading keeps the read-ahead going. kRead: the caller reads
/// it; kShort: the file was cut short meanwhile.
MappedWindow ConsumeWindow(int fd, int64_t size, off_t offset, size_t len, MapTurnEntry* turn,
                           base::FileMapping* mapping,
                           void (*consume)(void* ctx, const void* data, size_t n), void* ctx);

}  // namespace tessary::business_cus
