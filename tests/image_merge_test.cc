#include "business_cus/image_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::business_cus {
namespace {

// Layers top first; a member ending in "/" is a directory. The answer: each
// member that is not a directory and stands in the tree, as "LAYER:PATH"
// with the layers counted from 1 at the top.
std::vector<std::string> Merge(const std::vector<std::vector<std::string>>& layers) {
  ImageMerge merge;
  std::vector<std::string> shown;
  for (size_t i = 0; i < layers.size(); ++i) {
    EXPECT_TRUE(merge.BeginLayer(i + 1 == layers.size()));
    for (std::string path : layers[i]) {
      const bool dir = path.ends_with('/');
      if (dir) path.pop_back();
      if (merge.Add(path, dir) && !dir) shown.push_back(std::to_string(i + 1) + ":" + path);
    }
  }
  return shown;
}

TEST(ImageMergeTest, LayerStacks) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> layers;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"one layer", {{"usr/", "usr/bin/", "usr/bin/ls", "etc/passwd"}},
       {"1:usr/bin/ls", "1:etc/passwd"}},
      {"an upper file replaces a lower one",
       {{"usr/bin/ls"}, {"usr/bin/ls", "usr/bin/cat"}}, {"1:usr/bin/ls", "2:usr/bin/cat"}},
      {"upper and lower directories merge",
       {{"lib/", "lib/a.so"}, {"lib/", "lib/b.so", "lib/sub/", "lib/sub/c.so"}},
       {"1:lib/a.so", "2:lib/b.so", "2:lib/sub/c.so"}},
      {"an upper directory hides a lower file of its name",
       {{"a/b/", "x/y/z"}, {"a/b", "x/y", "x"}}, {"1:x/y/z"}},
      {"a file below an upper directory still hides what is below its name in lower layers",
       {{"p/", "q/x"}, {"p", "q"}, {"p/c", "q/c"}}, {"1:q/x"}},
      {"an upper file hides what is below its name",
       {{"lib"}, {"lib/", "lib/x.so", "lib/sub/y.so", "libx/z.so"}}, {"1:lib", "2:libx/z.so"}},
      {"a whiteout hides the name and what is below it",
       {{"etc/.wh.x", "etc/.wh.d"}, {"etc/x", "etc/x/y", "etc/xy", "etc/d/", "etc/d/f"}},
       {"2:etc/xy"}},
      {"a whiteout hides nothing in its own layer",
       {{"etc/.wh.x", "etc/x", "etc/x/y"}, {"etc/x"}}, {"1:etc/x", "1:etc/x/y"}},
      {"a lower whiteout hides nothing above",
       {{"etc/x"}, {"etc/.wh.x"}, {"etc/x"}}, {"1:etc/x"}},
      {"a whiteout hides every layer below",
       {{"bin/true"}, {".wh.d"}, {"d/f"}, {"d/g", "d/"}}, {"1:bin/true"}},
      {"an opaque directory hides what is below it, not beside it",
       {{"opt/new"},
        {"opt/", "opt/.wh..wh..opq", "opt/mid"},
        {"opt/old", "opt/sub/deep", "optional/x", "opt"}},
       {"1:opt/new", "2:opt/mid", "3:optional/x"}},
      {"an opaque root hides every lower layer",
       {{".wh..wh..opq", "a"}, {"a", "b"}, {"c"}}, {"1:a"}},
      {"add, replace and delete over three layers",
       {{"usr/.wh.gone", "usr/new", "usr/lib/.wh..wh..opq"},
        {"usr/kept", "usr/replaced", "usr/gone"},
        {"usr/replaced", "usr/gone", "usr/old", "usr/lib/x.so", "usr/libexec/y"}},
       {"1:usr/new", "2:usr/kept", "2:usr/replaced", "3:usr/old", "3:usr/libexec/y"}},
      {"whiteouts and the layer tools' own names are not files",
       {{"d/.wh..wh.plnk", "d/.wh..wh.aufs", "d/.wh.", "d/.wh..", "d/.wh...", "d/.wh.x/y"},
        {"d/x", "d/y", "d/.wh.x/y"}},
       {"2:d/x", "2:d/y"}},
      {"names are not resolved",
       {{"a/../.wh.b", "../c"}, {"a/../b", "b", "../c", "c"}}, {"1:../c", "2:b", "2:c"}},
      {"a member named twice in a layer is shown twice",
       {{"x", "x"}, {"x"}}, {"1:x", "1:x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Merge(c.layers), c.want);
  }
}

TEST(ImageMergeTest, KeepsNoPathOfTheBottomLayer) {
  ImageMerge merge;
  ASSERT_TRUE(merge.BeginLayer(false));
  ASSERT_TRUE(merge.Add("usr/bin/ls", false));
  ASSERT_TRUE(merge.BeginLayer(true));
  const size_t bytes = merge.bytes();
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(merge.Add("usr/lib/lib" + std::to_string(i) + ".so", false));
    ASSERT_FALSE(merge.Add("d" + std::to_string(i) + "/.wh.x", false));
  }
  EXPECT_EQ(merge.bytes(), bytes);
  EXPECT_FALSE(merge.Add("usr/bin/ls", false));
}

TEST(ImageMergeTest, KeepsManyPaths) {
  ImageMerge merge;
  ASSERT_TRUE(merge.BeginLayer(false));
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(merge.Add("d" + std::to_string(i % 100) + "/f" + std::to_string(i), false));
  }
  ASSERT_TRUE(merge.BeginLayer(true));
  for (int i = 0; i < 100000; ++i) {
    ASSERT_FALSE(merge.Add("d" + std::to_string(i % 100) + "/f" + std::to_string(i), false));
    ASSERT_TRUE(merge.Add("d" + std::to_string(i % 100) + "/g" + std::to_string(i), false));
  }
  EXPECT_LT(merge.bytes(), size_t{8} << 20);
}

TEST(ImageMergeTest, RefusesLayersPastTheLimit) {
  ImageMerge merge;
  for (size_t i = 0; i < kMaxImageLayers; ++i) ASSERT_TRUE(merge.BeginLayer(false));
  EXPECT_FALSE(merge.BeginLayer(true));
}

}  // namespace
}  // namespace tessary::business_cus
