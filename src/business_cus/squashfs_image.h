// A squashfs image read with squashfs-tools-ng's libsquashfs: its regular
// files in directory order, and the content of each as it decompresses.
// The image is read at offsets through a file of this reader's own, over
// pread on a descriptor or over bytes in memory, so that nothing is opened
// by name. Images are hostile: every location an image gives is checked
// before it is read, the tables read whole are bounded by what the image
// can hold, and the walk by the limits below, so that a damaged image ends
// in a reason, never in a crash, a hang or an unbounded allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessary::business_cus {

/// How far one image is walked: directory entries read in all...
inline constexpr uint64_t kSquashfsMaxEntries = uint64_t{1} << 22;
/// ...and directories within directories below the root.
inline constexpr size_t kSquashfsMaxDepth = 1024;
/// The entries of the fragment table an image may have, 16 bytes each in
/// memory; past a million the image holds more file tails than any made
/// from a real tree.
inline constexpr uint32_t kSquashfsMaxFragments = uint32_t{1} << 20;

class SquashfsImage {
 public:
  /// The image of `size` bytes open at `fd`, read with pread (its file
  /// position is left alone).
  static std::unique_ptr<SquashfsImage> OfFile(int fd, int64_t size);
  /// The image held in `bytes`, which must outlive it.
  static std::unique_ptr<SquashfsImage> OfBytes(std::string_view bytes);
  ~SquashfsImage();
  SquashfsImage(const SquashfsImage&) = delete;
  SquashfsImage& operator=(const SquashfsImage&) = delete;

  /// Has `budget` told of every byte the image expands to: its metadata
  /// as it decompresses, and the content Read gives. Once it returns false
  /// the image is read no further, and what was reading stops as below.
  void CountInto(std::function<bool(size_t)> budget);

  /// Reads the super block and the fragment table and makes the
  /// decompressor. False with `*reason`, one line: "truncated", "corrupt
  /// super block", "compressed with lzo, which is not read", ...; or with an
  /// empty one when the budget said stop.
  bool Open(std::string* reason);

  /// A regular file met by Walk.
  struct File {
    std::string_view path;  // its names below the root, joined by '/'
    time_t mtime = 0;
    uint64_t size = 0;
  };
  enum class WalkEnd { kDone, kStopped, kFailed };
  /// Walks the tree of an open image depth first, each directory's entries
  /// in the order the image lists them (a directory's own entries right
  /// after it), calling `visit` for every regular file; links, devices,
  /// pipes and sockets are passed over. `visit` may read the file's content
  /// with Read; it returns false to stop the walk (kStopped). kFailed with
  /// `*reason` when the image's directories or inodes cannot be read, are
  /// inconsistent (a name that is empty, "." or holds '/' or a zero byte, a
  /// directory inside itself), or pass a limit above; kStopped too when
  /// the budget said stop. Files visited before stay visited.
  WalkEnd Walk(const std::function<bool(const File&)>& visit, std::string* reason);

  /// The next piece of the content of the file `visit` was called with: up
  /// to a block of it, an empty piece at its end. The piece stays valid
  /// until the next call. False with `*reason` when a block cannot be read,
  /// after which the file gives nothing more, and the walk may go on; with
  /// an empty one when the budget said stop.
  bool Read(std::string_view* piece, std::string* reason);

 private:
  bool Stopped(std::string* reason);

  struct State;
  explicit SquashfsImage(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace tessary::business_cus
