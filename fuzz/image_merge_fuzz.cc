// Fuzzes ImageMerge against the layers unpacked one over the other, bottom
// first, into a file system kept in memory, as an image's tree is made:
// the files ImageMerge says stand, each with its layer, must be the files
// that file system holds at the end.
//
// The input is a list of members, top layer first: a byte 0xff ends a
// layer; any other byte x starts a member of 1 + x / 2 % 3 names, a
// directory when x is odd, each name picked from kNames by the byte after.
// A layer whose members clash when unpacked (one below another that is not
// a directory, or a file twice) makes an input that is passed over: a
// layer's own members do not hide each other in ImageMerge.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "business_cus/image_merge.h"
#include "check.h"

namespace {

using fuzz::Check;

constexpr std::string_view kNames[] = {
    "a", "b", "..", ".wh.a", ".wh.b", ".wh..wh..opq", ".wh.", ".wh..wh.plnk"};
constexpr size_t kMaxLayers = 6;

struct Member {
  std::vector<std::string> names;
  bool dir = false;
};

std::string Join(const std::vector<std::string>& names, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? "/" : "") + names[i];
  return out;
}

enum class Role { kMember, kWhiteout, kOpaque, kNone };

Role RoleOf(const Member& m) {
  for (size_t i = 0; i + 1 < m.names.size(); ++i) {
    if (m.names[i].starts_with(".wh.")) return Role::kNone;
  }
  const std::string& last = m.names.back();
  if (last == ".wh..wh..opq") return Role::kOpaque;
  if (last == ".wh..wh.plnk" || last == ".wh.") return Role::kNone;
  return last.starts_with(".wh.") ? Role::kWhiteout : Role::kMember;
}

// Whether a layer's members clash: one is below another, or the same as
// one, and that other is not a directory (a whiteout is a file).
bool Clash(const std::vector<Member>& layer) {
  for (size_t i = 0; i < layer.size(); ++i) {
    for (size_t j = 0; j < layer.size(); ++j) {
      const Member& up = layer[i];
      const Member& down = layer[j];
      if (i == j || up.names.size() > down.names.size()) continue;
      bool prefix = true;
      for (size_t k = 0; k < up.names.size(); ++k) prefix = prefix && up.names[k] == down.names[k];
      if (!prefix) continue;
      const bool up_dir = up.dir && RoleOf(up) == Role::kMember;
      const bool down_dir = down.dir && RoleOf(down) == Role::kMember;
      if (up.names.size() == down.names.size() ? !(up_dir && down_dir) : !up_dir) return true;
    }
  }
  return false;
}

// The file system: each path, whether a directory, and the layer (from 1
// at the top) of a file.
using Tree = std::map<std::string, std::pair<bool, size_t>>;

void RemoveBelow(Tree* t, const std::string& path) {
  if (path.empty()) {
    t->clear();
    return;
  }
  const std::string below = path + "/";
  for (auto it = t->lower_bound(below); it != t->end() && it->first.starts_with(below);) {
    it = t->erase(it);
  }
}

void Remove(Tree* t, const std::string& path) {
  t->erase(path);
  RemoveBelow(t, path);
}

// The first `n` names are directories.
void MakeDirs(Tree* t, const std::vector<std::string>& names, size_t n) {
  for (size_t i = 1; i <= n; ++i) {
    const std::string dir = Join(names, i);
    const auto it = t->find(dir);
    if (it != t->end() && it->second.first) continue;
    Remove(t, dir);
    (*t)[dir] = {true, 0};
  }
}

// Unpacks `layer`, numbered `number` from the top, over `t`: its whiteouts
// first, which hide only what is below it.
void Unpack(Tree* t, const std::vector<Member>& layer, size_t number) {
  for (const Member& m : layer) {
    const size_t parent = m.names.size() - 1;
    if (RoleOf(m) == Role::kWhiteout) {
      MakeDirs(t, m.names, parent);
      std::vector<std::string> hidden = m.names;
      hidden.back() = hidden.back().substr(4);
      if (hidden.back() != "." && hidden.back() != "..") Remove(t, Join(hidden, hidden.size()));
    } else if (RoleOf(m) == Role::kOpaque) {
      MakeDirs(t, m.names, parent);
      RemoveBelow(t, Join(m.names, parent));
    }
  }
  for (const Member& m : layer) {
    if (RoleOf(m) != Role::kMember) continue;
    MakeDirs(t, m.names, m.names.size() - 1);
    const std::string path = Join(m.names, m.names.size());
    const auto it = t->find(path);
    if (m.dir && it != t->end() && it->second.first) continue;
    Remove(t, path);
    (*t)[path] = {m.dir, m.dir ? 0 : number};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::vector<Member>> layers(1);
  for (size_t i = 0; i < size;) {
    const uint8_t x = data[i++];
    if (x == 0xff) {
      if (layers.size() == kMaxLayers) return 0;
      layers.emplace_back();
      continue;
    }
    Member m;
    m.dir = x & 1;
    for (size_t n = 1 + x / 2 % 3; n > 0 && i < size; --n) {
      m.names.emplace_back(kNames[data[i++] % std::size(kNames)]);
    }
    if (m.names.empty()) break;
    // Those that are not files of the tree are no part of the model.
    if (RoleOf(m) == Role::kNone) continue;
    layers.back().push_back(std::move(m));
  }
  for (const auto& layer : layers) {
    if (Clash(layer)) return 0;
  }

  tessary::business_cus::ImageMerge merge;
  std::map<std::string, size_t> shown;
  for (size_t l = 0; l < layers.size(); ++l) {
    Check(merge.BeginLayer(l + 1 == layers.size()), "takes a few layers");
    for (const Member& m : layers[l]) {
      const std::string path = Join(m.names, m.names.size());
      const bool stands = merge.Add(path, m.dir);
      Check(!stands || RoleOf(m) == Role::kMember, "a whiteout is never in the tree");
      if (stands && !m.dir) {
        Check(shown.emplace(path, l + 1).second, "a file stands once");
      }
    }
  }

  Tree tree;
  for (size_t l = layers.size(); l > 0; --l) Unpack(&tree, layers[l - 1], l);
  std::map<std::string, size_t> files;
  for (const auto& [path, node] : tree) {
    if (!node.first) files.emplace(path, node.second);
  }
  Check(shown == files,
        "the files that stand are those the layers unpacked leave, each from its layer");
  return 0;
}
