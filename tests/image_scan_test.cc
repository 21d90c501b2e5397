#include "business_cus/image_scan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/file.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::GitHashObject;
using tessary::testing::Hex;
using tessary::testing::Run;
using tessary::testing::TempDir;
using tessary::testing::WriteFile;

// What a scan hands out, one line each: "PATH ID MTIME" for an entry,
// "skipped PATH: REASON" for a skip.
class RecordingSink : public ArchiveSink {
 public:
  void Selected(std::string_view path, time_t mtime, const base::BlobId& id,
                const FileDigests*) override {
    calls.push_back(std::string(path) + " " + Hex(id) + " " + std::to_string(mtime));
  }
  void Skipped(std::string_view path, std::string_view reason) override {
    calls.push_back("skipped " + std::string(path) + ": " + std::string(reason));
  }
  std::vector<std::string> calls;
};

// ScanArchive on the file `path`, of the kind its head says, or ScanImageDir
// on the directory `path`, with the built-in rules.
std::vector<std::string> Scan(const std::string& path, const ArchiveLimits& limits = {}) {
  base::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(f.valid()) << path;
  struct stat st {};
  EXPECT_EQ(::fstat(f.fd(), &st), 0);
  const SelectionRules rules = tessary::testing::BuiltInRules();
  Hasher hasher;
  RecordingSink sink;
  std::string err;
  if (S_ISDIR(st.st_mode)) {
    EXPECT_TRUE(IsImageDir(f.fd())) << path;
    EXPECT_TRUE(ScanImageDir(f.fd(), rules, limits, &hasher, &sink, &err)) << err;
    return sink.calls;
  }
  std::string head(32774, '\0');
  const ssize_t n = ::pread(f.fd(), head.data(), head.size(), 0);
  head.resize(static_cast<size_t>(std::max<ssize_t>(n, 0)));
  EXPECT_TRUE(
      ScanArchive(f.fd(), st.st_size, SniffArchive(head), rules, limits, &hasher, &sink, &err))
      << err;
  return sink.calls;
}

bool Have(const std::string& tool) {
  return Run({"sh", "-c", "command -v " + tool + " >/dev/null"}).status == 0;
}

// Runs the shell script `script` in `dir`; fails the test when it fails.
void Sh(const std::string& script, const std::string& dir) {
  const auto r = Run({"sh", "-ec", script}, dir);
  ASSERT_EQ(r.status, 0) << script << "\n" << r.out << r.err;
}

constexpr time_t kMtime = 1700000000;
const std::string kStamp = "find . -exec touch -h -d @1700000000 {} +";
const std::string kTar = "tar --mtime=@1700000000 --owner=0 --group=0 --format=gnu";

// Small files the images are made of, each an ELF by its head or a shared
// library by its name, each of its own content.
class ImageScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = t_.Sub("files");
    for (const std::string name :
         {"true", "false", "false2", "new", "keep.so", "gone.so", "old.so", "x.so", "fresh.so"}) {
      WriteFile(files_ + "/" + name, tessary::testing::kElf + " " + name + "\n");
    }
  }

  // The sink's line for the file `name` of files_ at `path` in the image.
  std::string Entry(const std::string& path, const std::string& name) const {
    return path + " " + GitHashObject(files_ + "/" + name) + " " + std::to_string(kMtime);
  }

  TempDir t_;
  std::string files_;
};

// Three layers, made with umoci as a build would: the first adds files
// (with a hard link), the second replaces one, deletes one and adds one,
// the third makes a directory opaque and puts a file in it. The first two
// also hold a library of random bytes, which makes their compressed layers
// large enough to be decompressed ahead of the scan. Then skopeo
// makes the docker save tarball of it, and a tar of the layout's directory
// stands beside them.
TEST_F(ImageScanTest, EachFormIsTheTreeOfTheLayersApplied) {
  for (const std::string tool : {"umoci", "skopeo", "tar"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string rootless = ::geteuid() == 0 ? "" : " --rootless";
  Sh("F='" + files_ +
         "'\n"
         "head -c 1500000 /dev/urandom >$F/big.so && head -c 1200000 /dev/urandom >$F/big2.so\n"
         "umoci init --layout oci && umoci new --image oci:t\n"
         "umoci unpack" +
         rootless +
         " --image oci:t b\n"
         "cd b/rootfs && mkdir -p usr/bin usr/lib etc opt/d/sub\n"
         "cp $F/true $F/false usr/bin && ln usr/bin/true usr/bin/true-link\n"
         "cp $F/keep.so $F/big.so usr/lib && cp $F/gone.so etc && echo text >etc/plain\n"
         "cp $F/old.so opt/d && cp $F/x.so opt/d/sub\n" +
         kStamp +
         "\n"
         "cd ../.. && umoci repack --image oci:t b && rm -rf b\n"
         "umoci unpack" +
         rootless +
         " --image oci:t b\n"
         "cd b/rootfs && rm usr/bin/false etc/gone.so\n"
         "cp $F/false2 usr/bin/false && cp $F/new usr/bin/new && cp $F/big2.so usr/lib/big.so\n" +
         kStamp +
         "\n"
         "cd ../.. && umoci repack --image oci:t b\n"
         "mkdir -p l3/opt/d && cd l3 && touch opt/d/.wh..wh..opq && cp $F/fresh.so opt/d\n" +
         kStamp +
         "\n"
         "tar -cf ../l3.tar opt && cd .. && umoci raw add-layer --image oci:t l3.tar\n"
         "skopeo copy -q oci:oci:t docker-archive:docker.tar:t:1\n"
         "tar -cf oci.tar -C oci .",
     t_.path());
  // The top layer's first, each layer's in its order.
  const std::vector<std::string> want = {
      Entry("opt/d/fresh.so", "fresh.so"), Entry("usr/bin/false", "false2"),
      Entry("usr/bin/new", "new"),         Entry("usr/lib/big.so", "big2.so"),
      Entry("usr/bin/true", "true"),       Entry("usr/bin/true-link", "true"),
      Entry("usr/lib/keep.so", "keep.so"),
  };
  for (const std::string form : {"oci", "oci.tar", "docker.tar"}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(Scan(t_.Sub(form)), want);
  }
}

// Images made by hand, each in a directory of its own as "img" (a tar or a
// layout's directory); the layer a.tar holds x.so, lib/x.so and the tar
// lib/inner.tar (an archive entered, not an entry: tar is black-listed),
// which holds x.so too; the layer b.tar deletes lib/x.so.
TEST_F(ImageScanTest, HandMadeImages) {
  if (!Have("tar")) GTEST_SKIP() << "tar is not installed";
  const std::string layers =
      "F='" + files_ + "'\n" + "mkdir -p l/lib w/lib && cp $F/x.so l && cp $F/x.so l/lib\n" +
      "touch w/lib/.wh.x.so\n" +  //
      kTar + " -cf l/lib/inner.tar -C $F x.so\n" + kTar +
      " -cf a.tar -C l x.so lib/x.so lib/inner.tar\n" + kTar + " -cf b.tar -C w lib/.wh.x.so\n";
  // docker save's tarball of `members` with a manifest of the layers `names`.
  const auto docker = [](const std::string& names, const std::string& members) {
    return "echo '[{\"Layers\":" + names + "}]' >manifest.json\n" + kTar +
           " -cf img manifest.json " + members + "\n";
  };
  // An OCI layout whose index names the manifest bbb..., which names the
  // layer aaa....
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const std::string oci =
      "mkdir -p img/blobs/sha256\n"
      "echo '{\"imageLayoutVersion\":\"1.0.0\"}' >img/oci-layout\n"
      "echo '{\"manifests\":[{\"mediaType\":\"application/vnd.oci.image.manifest.v1+json\","
      "\"digest\":\"sha256:" +
      b + "\"}]}' >img/index.json\n";
  const std::string manifest =
      "echo '{\"layers\":[{\"mediaType\":\"application/vnd.oci.image.layer.v1.tar\","
      "\"digest\":\"sha256:" +
      a + "\"}]}' >img/blobs/sha256/" + b + "\n";
  struct Case {
    std::string name;
    std::string make;
    std::vector<std::string> want;
    ArchiveLimits limits = {};
  };
  const std::vector<Case> cases = {
      {"a docker tarball: an upper whiteout, and a nested archive in a layer",
       layers + docker(R"(["a.tar","./b.tar"])", "a.tar b.tar"),
       {Entry("x.so", "x.so"), Entry("lib/inner.tar//x.so", "x.so")}},
      {"nested deeper than the limit",
       layers + docker(R"(["a.tar"])", "a.tar"),
       {Entry("x.so", "x.so"), Entry("lib/x.so", "x.so"),
        "skipped lib/inner.tar: nested deeper than 1 archives (-archive_depth)"},
       ArchiveLimits{1, 1000, uint64_t{1} << 30}},
      {"past the limit on expanded bytes",
       layers + docker(R"(["a.tar"])", "a.tar"),
       {"skipped : expands to more than 100 bytes (-archive_bytes)"},
       ArchiveLimits{8, 1000, 100}},
      {"a layer not in the tarball",
       layers + docker(R"(["a.tar","c.tar"])", "a.tar"),
       {"skipped : layer c.tar: not in the image", Entry("x.so", "x.so"), Entry("lib/x.so", "x.so"),
        Entry("lib/inner.tar//x.so", "x.so")}},
      {"a hard link to a file an upper layer replaced",
       "mkdir -p h/x u && cp " + files_ + "/x.so h/x && ln h/x/x.so h/x/y.so && cp " + files_ +
           "/fresh.so u/x.so\n" + kTar + " -cf a.tar -C h/x x.so y.so && " + kTar +
           " -cf b.tar -C u x.so\n" + docker(R"(["a.tar","b.tar"])", "a.tar b.tar"),
       {Entry("x.so", "fresh.so"), "skipped y.so: hard link to a member not fingerprinted"}},
      {"a layer that is no tar",
       "echo text >a.tar\n" + docker(R"(["a.tar"])", "a.tar"),
       {"skipped : layer a.tar: Unrecognized archive format"}},
      {"a manifest that is not JSON",
       "echo '[{' >manifest.json\n" + kTar + " -cf img manifest.json",
       {"skipped : manifest.json: not valid JSON: The JSON document has an improper structure: "
        "missing or superfluous commas, braces, missing keys, etc."}},
      {"a manifest whose layer climbs",
       docker(R"(["../a.tar"])", ""),
       {"skipped : manifest.json: a layer whose name has \"..\" in it"}},
      {"a tar with blobs and no manifest is a tar",
       "mkdir blobs && cp " + files_ + "/x.so blobs\n" + kTar + " -cf img blobs",
       {Entry("blobs/x.so", "x.so")}},
      {"a layout",
       layers + oci + manifest + "cp a.tar img/blobs/sha256/" + a,
       {Entry("x.so", "x.so"), Entry("lib/x.so", "x.so"), Entry("lib/inner.tar//x.so", "x.so")}},
      {"a layout whose layer is a symbolic link",
       layers + oci + manifest + "ln -s ../../../a.tar img/blobs/sha256/" + a,
       {"skipped : open blobs/sha256/" + a + ": too many levels of symbolic links"}},
      {"a layout whose manifest is missing",
       oci,
       {"skipped : open blobs/sha256/" + b + ": no such file or directory"}},
      {"a layout whose index names a blob outside",
       oci + "sed -i 's,sha256:b*,sha256:../../../etc/passwd,' img/index.json",
       {"skipped : index.json: an index that names a manifest by no digest of sha256 or sha512"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string dir = t_.Sub("case" + std::to_string(i));
    Sh("mkdir " + dir, t_.path());
    Sh(c.make, dir);
    EXPECT_EQ(Scan(dir + "/img", c.limits), c.want);
  }
}

}  // namespace
}  // namespace tessary::business_cus
