// The tree a container image presents: its layers applied one over the
// other, whiteouts honoured. The layers are given top first, so that when a
// member of a lower layer is read it is known already whether an upper one
// hides it, and each layer is read once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::business_cus {

/// More layers than this are not merged.
inline constexpr size_t kMaxImageLayers = 65535;

/// What the layers given so far hide of those below them, as a tree of the
/// names they hold. A member of an upper layer hides the same path below
/// when that is not a directory (an upper directory merges with a lower
/// one); an upper member that is not a directory hides everything below
/// its path too. In directory DIR, a whiteout ".wh.NAME" hides DIR/NAME and
/// everything below it, and ".wh..wh..opq" everything below DIR, in the
/// layers below its own. Whiteouts are not in the tree, nor is anything
/// else named ".wh." or below such a name.
class ImageMerge {
 public:
  ImageMerge();

  /// Starts the next layer, below those given so far; `bottom` when it is
  /// the last, whose paths need not be kept. False once kMaxImageLayers were
  /// begun.
  bool BeginLayer(bool bottom);

  /// Whether the member `path` of the current layer, a name in the notation
  /// (ArchiveMemberName: no empty or "." names), a directory when `dir`,
  /// stands in the image's tree. A member that does, and a whiteout, are
  /// kept for the layers below.
  bool Add(std::string_view path, bool dir);

  /// The bytes the tree holds.
  size_t bytes() const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // A name of the tree: the layer (counted from 1 at the top) that first
  // held it, and the first that hid everything below it, 0 for none.
  struct Node {
    uint32_t parent;
    uint32_t name_at;
    uint32_t name_size;
    uint16_t held;
    uint16_t hides_below;
  };

  std::string_view NameOf(const Node& node) const;
  uint32_t Find(uint32_t parent, std::string_view name) const;
  uint32_t Insert(uint32_t parent, std::string_view name);
  void Grow();
  // Whether what layer_ holds at `node` is hidden below it by a layer above.
  bool HidesBelow(uint32_t node) const {
    return nodes_[node].hides_below != 0 && nodes_[node].hides_below < layer_;
  }

  std::vector<Node> nodes_;      // the root first
  std::vector<uint32_t> slots_;  // nodes_ by parent and name, open addressing; kNone free
  std::string names_;
  uint16_t layer_ = 0;
  bool bottom_ = false;
};

}  // namespace tessary::business_cus
