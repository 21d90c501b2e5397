#include "business_cus/archive_scan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <endian.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/hex.h"
#include "business_cus/squashfs_image.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::GitHashObject;
using tessary::testing::Hex;
using tessary::testing::ReadFile;
using tessary::testing::Run;
using tessary::testing::SetMtime;
using tessary::testing::TempDir;
using tessary::testing::WriteFile;

constexpr time_t kTime = 1700000000;

// Each call to the sink as a line: "PATH TIME ID" for a selected member,
// "skipped PATH: REASON" for a skip.
class Recorder : public ArchiveSink {
 public:
  void Selected(std::string_view path, time_t mtime, const base::BlobId& id,
                const FileDigests* digests) override {
    lines.push_back(std::string(path) + " " + std::to_string(mtime) + " " + Hex(id));
    if (digests) sha256.push_back(digests->sha256);
  }
  void Skipped(std::string_view path, std::string_view reason) override {
    lines.push_back("skipped " + std::string(path) + ": " + std::string(reason));
  }
  std::vector<std::string> lines;
  std::vector<base::Sha256Sum> sha256;
};

bool HaveMksquashfs() { return testing::Run({"mksquashfs", "-version"}).status == 0; }

// Makes the image `image` of the directory `dir` with mksquashfs and
// `options`.
void Mksquashfs(const std::string& dir, const std::string& image,
                const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv = {
      "mksquashfs", dir,         image,        "-noappend", "-no-progress",
      "-quiet",     "-all-root", "-mkfs-time", "0"};
  argv.insert(argv.end(), options.begin(), options.end());
  const testing::RunResult r = Run(argv);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// The lines of ScanArchive on the archive `path` of `kind`.
std::vector<std::string> ScanFile(const std::string& path, Recorder* sink = nullptr,
                                  const ArchiveLimits& limits = {}, Hasher* hasher = nullptr,
                                  ArchiveKind kind = ArchiveKind::kSquashfs) {
  Recorder own;
  if (!sink) sink = &own;
  Hasher own_hasher;
  if (!hasher) hasher = &own_hasher;
  base::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(f.valid()) << path;
  struct stat st;
  EXPECT_EQ(::fstat(f.fd(), &st), 0);
  std::string err;
  EXPECT_TRUE(ScanArchive(f.fd(), st.st_size, kind, tessary::testing::BuiltInRules(), limits,
                          hasher, sink, &err))
      << err;
  return sink->lines;
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  while (out.size() < n) out.append(s);
  out.resize(n);
  return out;
}

// A tree of the kinds a squashfs holds, with the lines a scan of its image
// gives: files selected by suffix and by signature and others not,
// several blocks with a tail, blocks of zeros (sparse in the image), an
// empty file, a hard link, a symbolic link, a pipe, odd names and nested
// directories.
class SquashfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveMksquashfs()) GTEST_SKIP() << "no mksquashfs (squashfs-tools)";
    const std::string elf = ReadFile("/usr/bin/true");
    Put("bin/tool", elf);
    Put("lib/libx.so", "not an ELF, but a .so");
    Put("lib/deeper/down/libdeep.so.1", elf);
    Put("notes.txt", elf);  // the suffix passes it over
    Put("data", "plain text");
    Put("big.so", Repeat("0123456789abcdef", 300 << 10));
    Put("zeros.so", std::string(256 << 10, '\0') + "end");
    Put("empty.so", "");
    Put("sp ace.so", "a name with a space");
    Put("\xff\xfe.so", "a name that is not UTF-8");
    Put("..so", "dots");
    ASSERT_EQ(::link(Src("big.so").c_str(), Src("lib/hard.so").c_str()), 0);
    ASSERT_EQ(::symlink("bin/tool", Src("link.so").c_str()), 0);
    ASSERT_EQ(::mkfifo(Src("pipe.so").c_str(), 0600), 0);
    for (const char* dir : {"bin", "lib/deeper/down", "lib/deeper", "lib", ""}) {
      SetMtime(Src(dir), kTime);
    }
  }

  std::string Src(const std::string& rel) const { return t_.Sub("tree/" + rel); }
  void Put(const std::string& rel, const std::string& bytes) {
    WriteFile(Src(rel), bytes);
    SetMtime(Src(rel), kTime);
  }
  std::string Line(const std::string& rel) const {
    return rel + " " + std::to_string(kTime) + " " + GitHashObject(Src(rel));
  }
  // In the image's order: each directory's names sorted bytewise, a
  // directory's entries right after it.
  std::vector<std::string> Expected() const {
    return {Line("..so"),
            Line("big.so"),
            Line("bin/tool"),
            Line("empty.so"),
            Line("lib/deeper/down/libdeep.so.1"),
            Line("lib/hard.so"),
            Line("lib/libx.so"),
            Line("sp ace.so"),
            Line("zeros.so"),
            Line("\xff\xfe.so")};
  }
  std::string Image(const std::vector<std::string>& options = {}) {
    const std::string image = t_.Sub("image" + std::to_string(images_++) + ".sqfs");
    Mksquashfs(Src(""), image, options);
    return image;
  }

  TempDir t_;
  int images_ = 0;
};

TEST_F(SquashfsTree, EachCompressorGivesTheSameMembers) {
  for (const char* comp : {"gzip", "xz", "zstd", "lz4"}) {
    SCOPED_TRACE(comp);
    EXPECT_EQ(ScanFile(Image({"-comp", comp})), Expected());
  }
  // libsquashfs leaves lzo out (its library's license).
  EXPECT_EQ(ScanFile(Image({"-comp", "lzo"})),
            std::vector<std::string>{"skipped : compressed with lzo, which is not read"});
}

TEST_F(SquashfsTree, LayoutsGiveTheSameMembers) {
  const std::vector<std::vector<std::string>> layouts = {
      {"-b", "4096"},                    // many blocks to a file
      {"-noI", "-noD", "-noF", "-noX"},  // nothing compressed
      {"-no-fragments"},                 // tails in blocks of their own
      {"-always-use-fragments", "-b", "1M"},
      {"-comp", "xz", "-Xdict-size", "50%"},  // compressor options in the image
      {"-no-sparse"},
  };
  for (const std::vector<std::string>& options : layouts) {
    SCOPED_TRACE(options.front());
    EXPECT_EQ(ScanFile(Image(options)), Expected());
  }
}

TEST_F(SquashfsTree, InAnotherArchive) {
  const std::string image = Image();
  SetMtime(image, kTime);
  const testing::RunResult r =
      testing::Run({"tar", "-cf", t_.Sub("outer.tar"), "-C", t_.path(), "image0.sqfs"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected = {"image0.sqfs " + std::to_string(kTime) + " " +
                                       GitHashObject(image)};
  for (const std::string& line : Expected()) expected.push_back("image0.sqfs//" + line);
  EXPECT_EQ(ScanFile(t_.Sub("outer.tar"), nullptr, {}, nullptr, ArchiveKind::kTar), expected);
}

TEST_F(SquashfsTree, ExtendedAttributesChangeNothing) {
  for (const char* rel : {"bin/tool", "lib", "big.so", ""}) {
    if (::lsetxattr(Src(rel).c_str(), "user.test", "value", 5, 0) != 0) {
      GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
    }
  }
  EXPECT_EQ(ScanFile(Image({"-xattrs"})), Expected());
}

TEST_F(SquashfsTree, DigestsOfMembers) {
  Hasher hasher;
  hasher.WithDigests(nullptr);
  Recorder sink;
  ScanFile(Image(), &sink, {}, &hasher);
  ASSERT_EQ(sink.lines, Expected());
  ASSERT_EQ(sink.sha256.size(), Expected().size());
  const testing::RunResult r = testing::Run({"sha256sum", Src("big.so")});
  std::string hex;
  base::AppendHex(&hex, sink.sha256[1]);
  EXPECT_EQ(hex, r.out.substr(0, 64));
}

TEST_F(SquashfsTree, StopsWhenTheHasherIsTold) {
  Hasher hasher;
  std::atomic<bool> stop{true};
  hasher.StopOn(&stop);
  Recorder sink;
  const std::string image = Image();
  base::File f(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
  std::string err;
  EXPECT_FALSE(ScanArchive(f.fd(), static_cast<int64_t>(ReadFile(image).size()),
                           ArchiveKind::kSquashfs, tessary::testing::BuiltInRules(), {}, &hasher,
                           &sink, &err));
  EXPECT_EQ(err, "stopped");
  EXPECT_EQ(sink.lines, std::vector<std::string>{});
}

TEST_F(SquashfsTree, LimitsStopTheImage) {
  ArchiveLimits limits;
  limits.bytes = 300 << 10;
  // big.so expands past it; what came before stays.
  EXPECT_EQ(ScanFile(Image(), nullptr, limits),
            (std::vector<std::string>{Line("..so"),
                                      "skipped : expands to more than 307200 bytes "
                                      "(-archive_bytes)"}));
}

// The image of a tree in `t` of just the directories d and d/e, its inode
// and directory tables stored as they are, so that a test can alter them:
// its inodes are e's, d's and the root's, of 32 bytes each, after the
// inode table's two-byte block header.
std::string DirsImage(const TempDir& t) {
  std::filesystem::create_directories(t.Sub("dirs/d/e"));
  Mksquashfs(t.Sub("dirs"), t.Sub("dirs.sqfs"), {"-noI", "-noD", "-no-xattrs"});
  return ReadFile(t.Sub("dirs.sqfs"));
}

uint64_t U64At(const std::string& image, size_t at) {
  uint64_t v;
  std::memcpy(&v, image.data() + at, sizeof v);
  return le64toh(v);
}

// The lines of a scan of `image` changed by `change`.
std::vector<std::string> ScanChanged(const TempDir& t, std::string image,
                                     const std::function<void(std::string*)>& change) {
  change(&image);
  WriteFile(t.Sub("changed.sqfs"), image);
  return ScanFile(t.Sub("changed.sqfs"));
}

using Lines = std::vector<std::string>;

TEST(SquashfsScanTest, DamagedImagesAreOneSkip) {
  if (!HaveMksquashfs()) GTEST_SKIP() << "no mksquashfs (squashfs-tools)";
  TempDir t;
  WriteFile(t.Sub("tree/a.so"), Repeat("squashfs ", 200 << 10));
  WriteFile(t.Sub("tree/b.so"), "after a");
  SetMtime(t.Sub("tree/a.so"), kTime);
  SetMtime(t.Sub("tree/b.so"), kTime);
  Mksquashfs(t.Sub("tree"), t.Sub("image.sqfs"));
  const std::string image = ReadFile(t.Sub("image.sqfs"));
  const auto line = [&](const std::string& name) {
    return name + " " + std::to_string(kTime) + " " + GitHashObject(t.Sub("tree/" + name));
  };
  const std::string b = line("b.so");
  ASSERT_EQ(ScanChanged(t, image, [](std::string*) {}), (Lines{line("a.so"), b}));

  const size_t used = U64At(image, 40);  // bytes_used
  const size_t dirs = U64At(image, 72);  // directory_table_start
  struct Case {
    const char* what;
    std::function<void(std::string*)> change;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"cut short", [used](std::string* s) { s->resize(used - 1); }, {"skipped : truncated"}},
      {"cut in its super block", [](std::string* s) { s->resize(50); }, {"skipped : truncated"}},
      {"block size and its log apart",
       [](std::string* s) { (*s)[22] = 16; },
       {"skipped : corrupt super block"}},
      {"version 3",
       [](std::string* s) { (*s)[28] = 3; },
       {"skipped : a squashfs version other than 4.0, which is not read"}},
      {"directory table garbled",
       [dirs](std::string* s) { s->replace(dirs + 2, 8, 8, '\xff'); },
       {"skipped : corrupt directory table"}},
      {"tables out of order",
       [](std::string* s) { s->replace(72, 8, 8, '\0'); },
       {"skipped : corrupt super block"}},
      // The first block of a.so, which is the first data in the image.
      {"a data block garbled",
       [](std::string* s) { s->replace(96 + 16, 16, 16, '\xff'); },
       {"skipped a.so: corrupt data block", b}},
      {"fragments past any image",
       [](std::string* s) { s->replace(16, 4, 4, '\xff'); },
       {"skipped : more than 1048576 fragment blocks"}},
      // 600000 entries have their 1172 blocks listed in 9376 bytes.
      {"fragments past this image",
       [](std::string* s) {
         const uint32_t n = htole32(600000);
         std::memcpy(s->data() + 16, &n, 4);
       },
       {"skipped : corrupt fragment table"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScanChanged(t, image, c.change), c.lines);
  }
}

TEST(SquashfsScanTest, ADirectoryInsideItselfIsCorrupt) {
  if (!HaveMksquashfs()) GTEST_SKIP() << "no mksquashfs (squashfs-tools)";
  TempDir t;
  const std::string image = DirsImage(t);
  const size_t inodes = U64At(image, 64) + 2;  // inode_table_start, past the block header
  ASSERT_EQ(ScanChanged(t, image, [](std::string*) {}), Lines{});
  // e's entries made d's: start block 0, offset 0, size 24.
  EXPECT_EQ(ScanChanged(t, image,
                        [&](std::string* s) {
                          ASSERT_EQ(s->substr(inodes + 24, 4), std::string("\3\0\0\0", 4));
                          (*s)[inodes + 24] = 24;
                        }),
            Lines{"skipped : corrupt directory table: a directory inside itself"});
}

TEST(SquashfsScanTest, NamesNoPathCanHoldAreCorrupt) {
  if (!HaveMksquashfs()) GTEST_SKIP() << "no mksquashfs (squashfs-tools)";
  TempDir t;
  const std::string image = DirsImage(t);
  // The one entry named "e", in d's entries.
  const size_t at = image.find("e", U64At(image, 72));
  ASSERT_NE(at, std::string::npos);
  for (const char c : {'/', '\0'}) {
    EXPECT_EQ(ScanChanged(t, image, [&](std::string* s) { (*s)[at] = c; }),
              Lines{"skipped : corrupt directory table"});
  }
  EXPECT_EQ(ScanChanged(t, image, [&](std::string* s) { (*s)[at] = '.'; }),
            Lines{"skipped : corrupt directory table"});
}

TEST(SquashfsScanTest, DirectoriesDeeperThanTheLimit) {
  if (!HaveMksquashfs()) GTEST_SKIP() << "no mksquashfs (squashfs-tools)";
  TempDir t;
  std::string deepest;
  for (size_t i = 0; i < kSquashfsMaxDepth; ++i) deepest += "d/";
  ASSERT_EQ(testing::Run({"mkdir", "-p", t.Sub("tree/" + deepest)}).status, 0);
  WriteFile(t.Sub("tree/" + deepest + "x.so"), "at the limit");
  SetMtime(t.Sub("tree/" + deepest + "x.so"), kTime);
  Mksquashfs(t.Sub("tree"), t.Sub("deep.sqfs"));
  EXPECT_EQ(ScanFile(t.Sub("deep.sqfs")), Lines{deepest + "x.so " + std::to_string(kTime) + " " +
                                                GitHashObject(t.Sub("tree/" + deepest + "x.so"))});
  std::filesystem::rename(t.Sub("tree/d"), t.Sub("d"));
  std::filesystem::create_directory(t.Sub("tree/d"));
  std::filesystem::rename(t.Sub("d"), t.Sub("tree/d/d"));
  Mksquashfs(t.Sub("tree"), t.Sub("deeper.sqfs"));
  EXPECT_EQ(ScanFile(t.Sub("deeper.sqfs")), Lines{"skipped : directories more than 1024 deep"});
}

TEST(SquashfsScanTest, ANestedImageOver64MiBIsNotEntered) {
  if (!HaveMksquashfs()) GTEST_SKIP() << "no mksquashfs (squashfs-tools)";
  TempDir t(uint64_t{200} << 20);
  std::filesystem::create_directory(t.Sub("tree"));
  ASSERT_EQ(
      testing::Run({"sh", "-c", "head -c 67108865 /dev/urandom >" + t.Sub("tree/r.so")}).status, 0);
  Mksquashfs(t.Sub("tree"), t.Sub("big.sqfs"), {"-noI", "-noD", "-noF"});
  SetMtime(t.Sub("big.sqfs"), kTime);
  ASSERT_EQ(testing::Run({"tar", "-cf", t.Sub("outer.tar"), "-C", t.path(), "big.sqfs"}).status, 0);
  EXPECT_EQ(ScanFile(t.Sub("outer.tar"), nullptr, {}, nullptr, ArchiveKind::kTar),
            (Lines{"big.sqfs " + std::to_string(kTime) + " " + GitHashObject(t.Sub("big.sqfs")),
                   "skipped big.sqfs: nested squashfs over 64 MiB"}));
}

TEST(SquashfsScanTest, DecompressedMetadataCountsTowardTheLimits) {
  if (!HaveMksquashfs()) GTEST_SKIP() << "no mksquashfs (squashfs-tools)";
  TempDir t;
  // Names whose suffix has them passed over unread: only the directory and
  // inode tables expand.
  for (int i = 0; i < 1000; ++i) WriteFile(t.Sub("tree/file" + std::to_string(i) + ".txt"), "");
  Mksquashfs(t.Sub("tree"), t.Sub("names.sqfs"));
  ArchiveLimits limits;
  limits.bytes = 10000;
  EXPECT_EQ(ScanFile(t.Sub("names.sqfs"), nullptr, limits),
            Lines{"skipped : expands to more than 10000 bytes (-archive_bytes)"});
  limits.bytes = 100000;
  EXPECT_EQ(ScanFile(t.Sub("names.sqfs"), nullptr, limits), Lines{});
}

TEST(SquashfsScanTest, ArchivesInsideAreEntered) {
  if (!HaveMksquashfs()) GTEST_SKIP() << "no mksquashfs (squashfs-tools)";
  TempDir t;
  const std::string time = " " + std::to_string(kTime) + " ";
  WriteFile(t.Sub("inner/a.so"), "in a tar.gz");
  WriteFile(t.Sub("small/b.so"), "in a squashfs in a squashfs");
  SetMtime(t.Sub("inner/a.so"), kTime);
  SetMtime(t.Sub("small/b.so"), kTime);
  ASSERT_EQ(testing::Run({"mkdir", "-p", t.Sub("tree/pkg")}).status, 0);
  ASSERT_EQ(
      testing::Run({"tar", "-czf", t.Sub("tree/pkg/inner.tar.gz"), "-C", t.Sub("inner"), "a.so"})
          .status,
      0);
  Mksquashfs(t.Sub("small"), t.Sub("tree/img.sqfs"));
  SetMtime(t.Sub("tree/img.sqfs"), kTime);
  Mksquashfs(t.Sub("tree"), t.Sub("outer.sqfs"));
  const std::string img = "img.sqfs" + time + GitHashObject(t.Sub("tree/img.sqfs"));
  // inner.tar.gz is passed over by its suffix, and entered all the same.
  EXPECT_EQ(ScanFile(t.Sub("outer.sqfs")),
            (Lines{img, "img.sqfs//b.so" + time + GitHashObject(t.Sub("small/b.so")),
                   "pkg/inner.tar.gz//a.so" + time + GitHashObject(t.Sub("inner/a.so"))}));
  ArchiveLimits limits;
  limits.depth = 1;
  const std::string deep = ": nested deeper than 1 archives (-archive_depth)";
  EXPECT_EQ(ScanFile(t.Sub("outer.sqfs"), nullptr, limits),
            (Lines{img, "skipped img.sqfs" + deep, "skipped pkg/inner.tar.gz" + deep}));
}

TEST(SquashfsScanTest, ABombStopsAtTheRatio) {
  if (!HaveMksquashfs()) GTEST_SKIP() << "no mksquashfs (squashfs-tools)";
  TempDir t;
  WriteFile(t.Sub("tree/a.so"), "first");
  // 128 MiB of holes, which the image holds as sparse blocks.
  base::File f(::open(t.Sub("tree/zeros.so").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(::ftruncate(f.fd(), int64_t{128} << 20), 0);
  SetMtime(t.Sub("tree/a.so"), kTime);
  Mksquashfs(t.Sub("tree"), t.Sub("bomb.sqfs"));
  EXPECT_EQ(ScanFile(t.Sub("bomb.sqfs")),
            (std::vector<std::string>{
                "a.so " + std::to_string(kTime) + " " + GitHashObject(t.Sub("tree/a.so")),
                "skipped : expands more than 1000 times its size (-archive_ratio)"}));
}

}  // namespace
}  // namespace tessary::business_cus
