#include "business_cus/image_merge.h"

#include <functional>

namespace tessary::business_cus {
namespace {

constexpr std::string_view kWhiteoutPrefix = ".wh.";
constexpr std::string_view kOpaqueName = ".wh..wh..opq";

// What a member's last name makes of it.
enum class Role { kMember, kWhiteout, kOpaque, kNone };

Role RoleOf(std::string_view name) {
  if (!name.starts_with(kWhiteoutPrefix)) return Role::kMember;
  if (name == kOpaqueName) return Role::kOpaque;
  const std::string_view hidden = name.substr(kWhiteoutPrefix.size());
  // ".wh..wh.NAME" other than the opaque one is a layer tool's own, and
  // ".wh.", ".wh.." and ".wh..." name nothing that could be hidden.
  if (hidden.starts_with(kWhiteoutPrefix) || hidden.empty() || hidden == "." || hidden == "..") {
    return Role::kNone;
  }
  return Role::kWhiteout;
}

size_t HashOf(uint32_t parent, std::string_view name) {
  return std::hash<std::string_view>()(name) ^ (size_t{parent} * 0x9e3779b97f4a7c15u);
}

}  // namespace

ImageMerge::ImageMerge() : nodes_{Node{kNone, 0, 0, 0, 0}}, slots_(64, kNone) {}

bool ImageMerge::BeginLayer(bool bottom) {
  if (layer_ == kMaxImageLayers) return false;
  ++layer_;
  bottom_ = bottom;
  return true;
}

bool ImageMerge::Add(std::string_view path, bool dir) {
  if (layer_ == 0 || path.empty()) return false;
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view parent =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  const Role role = RoleOf(last);
  if (role == Role::kNone || parent.starts_with(kWhiteoutPrefix) ||
      parent.find("/.wh.") != std::string_view::npos) {
    return false;
  }

  // Down the parent's names. Once one is not in the tree, nothing below it
  // is hidden, and the rest are added to it (unless this is the bottom
  // layer): so no name is added for a member that turns out hidden.
  uint32_t node = 0;
  bool fresh = false;
  bool keep = !bottom_;
  if (HidesBelow(node)) return false;
  for (size_t at = 0; at < parent.size();) {
    size_t end = parent.find('/', at);
    if (end == std::string_view::npos) end = parent.size();
    const std::string_view name = parent.substr(at, end - at);
    at = end + 1;
    uint32_t child = fresh ? kNone : Find(node, name);
    if (child == kNone) {
      fresh = true;
      if (keep) child = Insert(node, name);
      if (child == kNone) {
        keep = false;
        continue;
      }
    } else if (HidesBelow(child)) {
      return false;
    }
    node = child;
  }

  if (role == Role::kOpaque) {
    if (keep && nodes_[node].hides_below == 0) nodes_[node].hides_below = layer_;
    return false;
  }
  const std::string_view name =
      role == Role::kWhiteout ? last.substr(kWhiteoutPrefix.size()) : last;
  uint32_t child = fresh ? kNone : Find(node, name);
  if (role == Role::kMember && child != kNone && nodes_[child].held < layer_ &&
      (!dir || HidesBelow(child))) {
    // A file under an upper directory of its name is not in the tree, yet
    // it replaced what the layers below have under that name.
    if (!dir && keep && nodes_[child].hides_below == 0) nodes_[child].hides_below = layer_;
    return false;
  }
  if (!keep) return role == Role::kMember;
  if (child == kNone) child = Insert(node, name);
  if (child != kNone && (role == Role::kWhiteout || !dir) && nodes_[child].hides_below == 0) {
    nodes_[child].hides_below = layer_;
  }
  return role == Role::kMember;
}

size_t ImageMerge::bytes() const {
  return nodes_.capacity() * sizeof(Node) + slots_.capacity() * sizeof(uint32_t) +
         names_.capacity();
}

std::string_view ImageMerge::NameOf(const Node& node) const {
  return std::string_view(names_).substr(node.name_at, node.name_size);
}

uint32_t ImageMerge::Find(uint32_t parent, std::string_view name) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = HashOf(parent, name) & mask;; i = (i + 1) & mask) {
    const uint32_t at = slots_[i];
    if (at == kNone) return kNone;
    if (nodes_[at].parent == parent && NameOf(nodes_[at]) == name) return at;
  }
}

uint32_t ImageMerge::Insert(uint32_t parent, std::string_view name) {
  // Offsets and counts are 32 bits wide: a tree that would pass them is
  // left as it is (bytes() says it is too large long before).
  if (names_.size() + name.size() > UINT32_MAX || nodes_.size() >= kNone - 1) return kNone;
  if ((nodes_.size() + 1) * 2 > slots_.size()) Grow();
  const auto at = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(Node{parent, static_cast<uint32_t>(names_.size()),
                        static_cast<uint32_t>(name.size()), layer_, 0});
  names_.append(name);
  const size_t mask = slots_.size() - 1;
  size_t i = HashOf(parent, name) & mask;
  while (slots_[i] != kNone) i = (i + 1) & mask;
  slots_[i] = at;
  return at;
}

void ImageMerge::Grow() {
  std::vector<uint32_t> slots(slots_.size() * 2, kNone);
  const size_t mask = slots.size() - 1;
  for (uint32_t at = 1; at < nodes_.size(); ++at) {
    size_t i = HashOf(nodes_[at].parent, NameOf(nodes_[at])) & mask;
    while (slots[i] != kNone) i = (i + 1) & mask;
    slots[i] = at;
  }
  slots_.swap(slots);
}

}  // namespace tessary::business_cus
