#include "business_cus/archive_scan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/hex.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::GitHashObject;
using tessary::testing::Hex;
using tessary::testing::ReadFile;
using tessary::testing::Run;
using tessary::testing::TempDir;
using tessary::testing::WriteFile;

TEST(SniffArchiveTest, Magics) {
  const std::string tar_head = std::string(257, '\0') + "ustar";
  std::string iso_head(32774, '\0');
  iso_head.replace(32769, 5, "CD001");
  struct Case {
    std::string name;
    std::string head;
    ArchiveKind want;
  };
  const std::vector<Case> cases = {
      {"posix tar", tar_head + std::string("\0" "00", 3), ArchiveKind::kTar},
      {"gnu tar", tar_head + "  ", ArchiveKind::kTar},
      {"tar whose first name starts with a zip's magic", "PK\x03\x04" + tar_head.substr(4),
       ArchiveKind::kTar},
      {"short of ustar", tar_head.substr(0, 261), ArchiveKind::kNone},
      {"gzip", "\x1f\x8b\x08\x00", ArchiveKind::kCompressed},
      {"gzip of another method", "\x1f\x8b\x07\x00", ArchiveKind::kNone},
      {"xz", std::string("\xfd" "7zXZ\0\0", 7), ArchiveKind::kCompressed},
      {"zstd", "\x28\xb5\x2f\xfd\x04", ArchiveKind::kCompressed},
      {"lz4", "\x04\x22\x4d\x18\x64", ArchiveKind::kCompressed},
      {"lz4 legacy", "\x02\x21\x4c\x18\x00", ArchiveKind::kCompressed},
      {"bzip2", "BZh91AY&SY", ArchiveKind::kCompressed},
      {"bzip2 empty", "BZh9\x17\x72\x45\x38\x50\x90", ArchiveKind::kCompressed},
      {"bzip2 without a block", "BZh9 and then text", ArchiveKind::kNone},
      {"lzma", std::string("\x5d\0\0\x80\0\xff\xff\xff\xff\xff\xff\xff\xff", 13),
       ArchiveKind::kCompressed},
      {"lzma of a size", std::string("\x5d\0\0\x30\0\x05\0\0\0\0\0\0\0", 13),
       ArchiveKind::kCompressed},
      {"lzma-like of another dictionary", std::string("\x5d\x01\0\x80\0\xff\xff\xff\xff"
                                                      "\xff\xff\xff\xff", 13),
       ArchiveKind::kNone},
      {"lzma-like of a size too large", std::string("\x5d\0\0\x80\0\0\0\0\0\0\0\x01\0", 13),
       ArchiveKind::kNone},
      {"zip", "PK\x03\x04\x14\x00", ArchiveKind::kZip},
      {"empty zip", "PK\x05\x06", ArchiveKind::kZip},
      {"ar", "!<arch>\ndebian-binary", ArchiveKind::kAr},
      {"rpm", "\xed\xab\xee\xdb\x03\x00", ArchiveKind::kRpm},
      {"cpio newc", "070701000", ArchiveKind::kCpio},
      {"cpio crc", "070702000", ArchiveKind::kCpio},
      {"cpio odc", "070707000", ArchiveKind::kCpio},
      {"old binary cpio", "\xc7\x71\x00\x00", ArchiveKind::kNone},
      {"7z", "7z\xbc\xaf\x27\x1c\x00\x04", ArchiveKind::kSevenZip},
      {"squashfs", "hsqs\x10\x00", ArchiveKind::kSquashfs},
      {"iso 9660", iso_head, ArchiveKind::kIso9660},
      {"iso 9660 cut short", iso_head.substr(0, 32773), ArchiveKind::kNone},
      {"elf", "\x7f" "ELF\x02\x01\x01", ArchiveKind::kNone},
      {"text", "hello\n", ArchiveKind::kNone},
      {"empty", "", ArchiveKind::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SniffArchive(c.head), c.want);
  }
}

TEST(ArchiveMemberNameTest, EmptyAndDotNamesDropped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"usr/bin/ls", "usr/bin/ls"},
      {"./usr/bin/ls", "usr/bin/ls"},
      {"/usr//bin/./ls", "usr/bin/ls"},
      {"usr/bin/", "usr/bin"},
      {"../../etc/passwd", "../../etc/passwd"},
      {"a/../b", "a/../b"},
      {"...", "..."},
      {".hidden/.x", ".hidden/.x"},
      {"./", ""},
      {"/", ""},
      {".", ""},
      {"", ""},
      {std::string("caf\xc3\xa9/bad\xff"), std::string("caf\xc3\xa9/bad\xff")},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ArchiveMemberName(name), want);
  }
}

// What ScanArchive hands out, one line each: "PATH ID MTIME" for an entry,
// "skipped PATH: REASON" for a skip.
class RecordingSink : public ArchiveSink {
 public:
  void Selected(std::string_view path, time_t mtime, const base::BlobId& id,
                const FileDigests* digests) override {
    std::string line = std::string(path) + " " + Hex(id) + " " + std::to_string(mtime);
    if (digests) {
      for (const auto& d : {std::span<const unsigned char>(digests->gitoid_sha256),
                            std::span<const unsigned char>(digests->md5),
                            std::span<const unsigned char>(digests->sha1),
                            std::span<const unsigned char>(digests->sha256)}) {
        line += ' ';
        base::AppendHex(&line, d);
      }
      line += " " + std::to_string(digests->size);
    }
    calls.push_back(line);
  }
  void Skipped(std::string_view path, std::string_view reason) override {
    calls.push_back("skipped " + std::string(path) + ": " + std::string(reason));
  }
  std::vector<std::string> calls;
};

struct Scanned {
  bool ok = false;
  std::string err;
  std::vector<std::string> calls;
};

// ScanArchive on the file `path`, of the kind its head says, with the
// built-in rules; with digests, and stopped by `*stop`, when asked.
Scanned ScanFile(const std::string& path, const ArchiveLimits& limits = {},
                 bool digests = false, const std::atomic<bool>* stop = nullptr) {
  Scanned out;
  base::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(f.valid()) << path;
  struct stat st {};
  EXPECT_EQ(::fstat(f.fd(), &st), 0);
  std::string head(32774, '\0');
  const ssize_t n = ::pread(f.fd(), head.data(), head.size(), 0);
  EXPECT_GE(n, 0);
  head.resize(static_cast<size_t>(std::max<ssize_t>(n, 0)));
  const SelectionRules rules = tessary::testing::BuiltInRules();
  Hasher hasher;
  if (digests) hasher.WithDigests(nullptr);
  hasher.StopOn(stop);
  RecordingSink sink;
  out.ok = ScanArchive(f.fd(), st.st_size, SniffArchive(head), rules, limits, &hasher, &sink,
                       &out.err);
  out.calls = sink.calls;
  return out;
}

bool Have(const std::string& tool) {
  return Run({"sh", "-c", "command -v " + tool + " >/dev/null"}).status == 0;
}

// Runs the shell command `cmd` in `dir`; fails the test when it fails.
void Sh(const std::string& cmd, const std::string& dir) {
  const auto r = Run({"sh", "-c", cmd}, dir);
  ASSERT_EQ(r.status, 0) << cmd << "\n" << r.out << r.err;
}

#define REQUIRE_TOOLS(...)                                                 \
  do {                                                                     \
    for (const std::string& tool : std::vector<std::string>{__VA_ARGS__}) { \
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";        \
    }                                                                      \
  } while (0)

constexpr time_t kMtime = 1700000000;

// A small tree and the archives made of it: an ELF binary, a shared library
// by its suffix, a black-listed file, a text file that the signature passes
// over and a data file it selects.
class ArchiveScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = t_.Sub("src");
    WriteFile(src_ + "/bin/true", ReadFile("/usr/bin/true"));
    WriteFile(src_ + "/doc/notes.txt", std::string("\0\0", 2));
    WriteFile(src_ + "/etc/plain", "text\n");
    WriteFile(src_ + "/lib/libx.so", "not really a library\n");
    WriteFile(src_ + "/share/data", std::string("a\0b", 3));
    for (const std::string& name : kFiles) tessary::testing::SetMtime(src_ + "/" + name, kMtime);
  }

  // The sink's line for the member `name` of the tree under `shown`.
  std::string Entry(const std::string& shown, const std::string& name) const {
    return shown + " " + GitHashObject(src_ + "/" + name) + " " + std::to_string(kMtime);
  }
  std::string Entry(const std::string& name) const { return Entry(name, name); }

  const std::vector<std::string> kFiles = {"bin/true", "doc/notes.txt", "etc/plain",
                                           "lib/libx.so", "share/data"};
  TempDir t_;
  std::string src_;
};

TEST_F(ArchiveScanTest, EachKindGivesItsSelectedMembersInArchiveOrder) {
  const std::string files = "bin/true doc/notes.txt etc/plain lib/libx.so share/data";
  const std::vector<std::string> sorted = {Entry("bin/true"), Entry("lib/libx.so"),
                                           Entry("share/data")};
  struct Case {
    std::string name;
    std::vector<std::string> tools;
    std::string make;  // run in the tree, making ../out
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"tar", {"tar"}, "tar --format=gnu -cf ../out " + files, sorted},
      {"pax tar", {"tar"}, "tar --format=pax -cf ../out " + files, sorted},
      {"tar with its directories", {"tar"}, "tar --sort=name -cf ../out bin doc etc lib share",
       sorted},
      {"tar.gz", {"tar", "gzip"}, "tar -czf ../out " + files, sorted},
      {"tar.xz", {"tar", "xz"}, "tar -cJf ../out " + files, sorted},
      {"tar.bz2", {"tar", "bzip2"}, "tar -cjf ../out " + files, sorted},
      {"tar.zst", {"tar", "zstd"}, "tar --zstd -cf ../out " + files, sorted},
      {"tar.lz4", {"tar", "lz4"}, "tar -I lz4 -cf ../out " + files, sorted},
      {"zip", {"zip"}, "zip -q ../out.zip " + files + " && mv ../out.zip ../out", sorted},
      {"zip stored", {"zip"}, "zip -q -0 ../out.zip " + files + " && mv ../out.zip ../out",
       sorted},
      {"cpio", {"cpio"}, "printf '%s\\n' " + files + " | cpio --quiet -o -H newc >../out", sorted},
      {"cpio odc", {"cpio"}, "printf '%s\\n' " + files + " | cpio --quiet -o -H odc >../out",
       sorted},
      {"cpio.gz", {"cpio", "gzip"},
       "printf '%s\\n' " + files + " | cpio --quiet -o -H newc | gzip >../out", sorted},
      {"cpio.lzma", {"cpio", "lzma"},
       "printf '%s\\n' " + files + " | cpio --quiet -o -H newc | lzma >../out", sorted},
      {"tar.lzma", {"tar", "lzma"}, "tar --lzma -cf ../out " + files, sorted},
      // The order of the image's own: by where the data stands. Its times
      // are local with an offset in quarter hours up to +13:00, short of
      // some zones: made in UTC.
      {"iso 9660", {"genisoimage"}, "TZ=UTC genisoimage -quiet -R -o ../out .",
       {Entry("share/data"), Entry("lib/libx.so"), Entry("bin/true")}},
      {"7z", {"7z"}, "7z a -bd -bso0 ../out.7z " + files + " && mv ../out.7z ../out", sorted},
      {"ar", {"ar"}, "ar rcSU ../out " + files,
       {Entry("true", "bin/true"), Entry("libx.so", "lib/libx.so"), Entry("data", "share/data")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool have = true;
    for (const std::string& tool : c.tools) have = have && Have(tool);
    if (!have) {
      std::cerr << "[  SKIPPED ] " << c.name << ": a tool is not installed\n";
      continue;
    }
    ::unlink(t_.Sub("out").c_str());
    Sh(c.make, src_);
    const Scanned s = ScanFile(t_.Sub("out"));
    EXPECT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.calls, c.want);
  }
}

TEST_F(ArchiveScanTest, DebIsTheTreeOfItsData) {
  REQUIRE_TOOLS("dpkg-deb");
  const std::string pkg = t_.Sub("pkg");
  Sh("mkdir -p " + pkg + "/DEBIAN && cp -a bin doc etc lib share " + pkg, src_);
  WriteFile(pkg + "/DEBIAN/control",
            "Package: t\nVersion: 1\nArchitecture: all\nMaintainer: t <t@t>\nDescription: t\n");
  for (const std::string z : {"xz", "gzip", "zstd", "none"}) {
    SCOPED_TRACE(z);
    Sh("dpkg-deb --root-owner-group -Z" + z + " -b pkg t.deb >/dev/null", t_.path());
    const Scanned s = ScanFile(t_.Sub("t.deb"));
    EXPECT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.calls, (std::vector<std::string>{Entry("bin/true"), Entry("lib/libx.so"),
                                                 Entry("share/data")}));
  }
}

TEST_F(ArchiveScanTest, RpmIsTheTreeOfItsPayload) {
  REQUIRE_TOOLS("rpmbuild");
  WriteFile(t_.Sub("t.spec"),
            "Name: t\nVersion: 1\nRelease: 1\nSummary: t\nLicense: none\n"
            "%global __os_install_post %{nil}\n%global debug_package %{nil}\n"
            "%global _build_id_links none\n%description\nt\n"
            "%install\nmkdir -p %{buildroot}\ncp -a " + src_ + "/. %{buildroot}/\n"
            "%files\n/bin/true\n/doc/notes.txt\n/etc/plain\n/lib/libx.so\n/share/data\n");
  for (const std::string z : {"w9.gzdio", "w6.xzdio", "w19.zstdio"}) {
    SCOPED_TRACE(z);
    Sh("rm -rf top && rpmbuild --quiet --define '_topdir " + t_.Sub("top") +
           "' --define '_binary_payload " + z + "' -bb t.spec && mv top/RPMS/*/*.rpm t.rpm",
       t_.path());
    const Scanned s = ScanFile(t_.Sub("t.rpm"));
    EXPECT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.calls, (std::vector<std::string>{Entry("bin/true"), Entry("lib/libx.so"),
                                                 Entry("share/data")}));
  }
}

// A tar.gz in a zip in a tar, beside a tar that is an entry of its own (no
// suffix, selected by its signature): that entry comes before its members,
// though its id is known only after them.
TEST_F(ArchiveScanTest, NestedArchivesAreEnteredInOrder) {
  REQUIRE_TOOLS("tar", "gzip", "zip");
  Sh("tar -czf ../inner.tar.gz bin/true etc/plain && tar -cf ../blob share/data lib/libx.so",
     src_);
  Sh("cp -p src/lib/libx.so . && zip -q mid.zip inner.tar.gz libx.so && "
     "tar -cf outer.tar mid.zip blob",
     t_.path());
  const Scanned s = ScanFile(t_.Sub("outer.tar"));
  EXPECT_TRUE(s.ok) << s.err;
  const std::string blob_id = GitHashObject(t_.Sub("blob"));
  struct stat st {};
  ASSERT_EQ(::stat(t_.Sub("blob").c_str(), &st), 0);
  EXPECT_EQ(s.calls, (std::vector<std::string>{
                         Entry("mid.zip//inner.tar.gz//bin/true", "bin/true"),
                         Entry("mid.zip//libx.so", "lib/libx.so"),
                         "blob " + blob_id + " " + std::to_string(st.st_mtime),
                         Entry("blob//share/data", "share/data"),
                         Entry("blob//lib/libx.so", "lib/libx.so"),
                     }));
}

TEST_F(ArchiveScanTest, NamesAreAsTheArchiveGivesThem) {
  REQUIRE_TOOLS("tar");
  // GNU tar keeps ".." and a leading "/" with -P.
  Sh("tar -P -cf ../names.tar --transform='s,^,../../up/,' bin/true && "
     "tar -P -rf ../names.tar --transform='s,^lib,/abs,' lib/libx.so && "
     "tar -P -rf ../names.tar --transform='s,^share,.//x/.,' share/data && "
     "tar -rf ../names.tar --transform='s,.*,dup.so,' share/data && "
     "tar -rf ../names.tar --transform='s,.*,dup.so,' lib/libx.so",
     src_);
  Sh("printf 'caf\\303\\251\\377' > ../name && cp -p bin/true \"$(cat ../name)\" && "
     "tar --format=pax -cf ../utf8.tar \"$(cat ../name)\" && "
     "tar --format=gnu -cf ../raw.tar \"$(cat ../name)\"",
     src_);
  const Scanned s = ScanFile(t_.Sub("names.tar"));
  EXPECT_TRUE(s.ok) << s.err;
  EXPECT_EQ(s.calls, (std::vector<std::string>{
                         Entry("../../up/bin/true", "bin/true"),
                         Entry("abs/libx.so", "lib/libx.so"),
                         Entry("x/data", "share/data"),
                         Entry("dup.so", "share/data"),
                         Entry("dup.so", "lib/libx.so"),
                     }));
  const std::string odd = "caf\xc3\xa9\xff";
  for (const std::string archive : {"utf8.tar", "raw.tar"}) {
    SCOPED_TRACE(archive);
    const Scanned named = ScanFile(t_.Sub(archive));
    EXPECT_TRUE(named.ok) << named.err;
    EXPECT_EQ(named.calls, (std::vector<std::string>{Entry(odd, "bin/true")}));
  }
}

// A hard link has the content of the earlier member it names; one that names
// no earlier member is a skip.
TEST_F(ArchiveScanTest, HardLinksHaveTheirTargetsContent) {
  REQUIRE_TOOLS("tar", "cpio");
  Sh("ln bin/true bin/true2 && ln lib/libx.so lib/liby.so && ln share/data share/notes.txt && "
     "tar -cf ../links.tar bin/true bin/true2 lib/libx.so lib/liby.so share/data "
     "share/notes.txt && cp ../links.tar ../orphan.tar && "
     "tar --delete -f ../orphan.tar bin/true && "
     "mkdir -p d.so/sub && printf '%s\\n' d.so bin/true bin/true2 lib/libx.so | "
     "cpio --quiet -o -H newc >../links.cpio",
     src_);
  const Scanned s = ScanFile(t_.Sub("links.tar"));
  EXPECT_TRUE(s.ok) << s.err;
  EXPECT_EQ(s.calls, (std::vector<std::string>{Entry("bin/true"), Entry("bin/true2", "bin/true"),
                                               Entry("lib/libx.so"),
                                               Entry("lib/liby.so", "lib/libx.so"),
                                               Entry("share/data")}));
  const Scanned orphan = ScanFile(t_.Sub("orphan.tar"));
  EXPECT_TRUE(orphan.ok) << orphan.err;
  EXPECT_EQ(orphan.calls,
            (std::vector<std::string>{"skipped bin/true2: hard link to no earlier member",
                                      Entry("lib/libx.so"), Entry("lib/liby.so", "lib/libx.so"),
                                      Entry("share/data")}));
  const Scanned cpio = ScanFile(t_.Sub("links.cpio"));
  EXPECT_TRUE(cpio.ok) << cpio.err;
  // The new cpio format gives the data with the last link: the names
  // before it are entries after it. A directory, which has links of its
  // own, is none of them.
  EXPECT_EQ(cpio.calls, (std::vector<std::string>{Entry("bin/true2", "bin/true"),
                                                  Entry("bin/true"), Entry("lib/libx.so")}));
}

TEST_F(ArchiveScanTest, SparseMembersReadAsTheirHolesAreZeros) {
  REQUIRE_TOOLS("tar");
  Sh("truncate -s 3M hole && printf 'ELF' | dd of=hole bs=1 seek=1048576 conv=notrunc 2>/dev/null "
     "&& printf '\\177' | dd of=hole bs=1 conv=notrunc 2>/dev/null && touch -d @1700000000 hole "
     "&& tar --sparse -cf sparse.tar hole && tar --sparse --format=pax -cf sparse.pax hole",
     t_.path());
  const std::string want = GitHashObject(t_.Sub("hole")) + " 1700000000";
  for (const std::string archive : {"sparse.tar", "sparse.pax"}) {
    SCOPED_TRACE(archive);
    const Scanned s = ScanFile(t_.Sub(archive));
    EXPECT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.calls, (std::vector<std::string>{"hole " + want}));
  }
}

TEST_F(ArchiveScanTest, DamagedArchivesAreSkipsWithTheReason) {
  REQUIRE_TOOLS("tar", "gzip", "zip");
  Sh("tar -cf ../t.tar bin/true lib/libx.so share/data && head -c 20000 ../t.tar >../cut.tar && "
     "gzip -c ../t.tar >../t.tar.gz && head -c 10000 ../t.tar.gz >../cut.tar.gz && "
     "zip -q -0 ../t.zip lib/libx.so share/data && head -c 60 ../t.zip >../cut.zip",
     src_);
  // Bytes of lib/libx.so's stored data changed: its CRC no longer matches.
  std::string zip = ReadFile(t_.Sub("t.zip"));
  const size_t at = zip.find("not really");
  ASSERT_NE(at, std::string::npos);
  zip[at] = 'N';
  WriteFile(t_.Sub("crc.zip"), zip);
  // The header of lib/libx.so damaged: its data is read as more damaged
  // headers, after which the next member is found.
  std::string tar = ReadFile(t_.Sub("t.tar"));
  const size_t header = tar.find("lib/libx.so");
  ASSERT_NE(header, std::string::npos);
  tar[header + 130] = 'X';
  WriteFile(t_.Sub("bad.tar"), tar);
  struct Case {
    std::string file;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"cut.tar", {"skipped bin/true: Truncated tar archive"}},
      {"cut.tar.gz", {"skipped : truncated gzip input"}},
      {"bad.tar", {Entry("bin/true"), "skipped : Damaged tar archive", Entry("share/data")}},
      {"crc.zip", {"skipped lib/libx.so: ZIP bad CRC: 0xd54d8207 should be 0x4285a7df",
                   Entry("share/data")}},
      // Without its central directory a zip is not one.
      {"cut.zip", {"skipped : Unrecognized archive format"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Scanned s = ScanFile(t_.Sub(c.file));
    EXPECT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.calls, c.want);
  }
}

// A compressed archive of the tree of 1 MiB or more is decompressed on a
// thread of its own, ahead of the scan; inside another archive it is
// decompressed as it is read. Both must give the same, whole, damaged, cut
// short or ending early.
TEST_F(ArchiveScanTest, LargeCompressedArchivesGiveWhatTheyGiveNested) {
  REQUIRE_TOOLS("tar", "gzip", "xz", "zstd", "bzip2", "cpio");
  // Random bytes, so that each compressed form is past 1 MiB: a library by
  // its suffix, and a text file passed over by its.
  Sh("head -c 1500000 /dev/urandom >lib/big.so && head -c 900000 /dev/urandom >doc/big.txt",
     src_);
  tessary::testing::SetMtime(src_ + "/lib/big.so", kMtime);
  tessary::testing::SetMtime(src_ + "/doc/big.txt", kMtime);
  const std::string files = "bin/true doc/big.txt lib/big.so doc/notes.txt lib/libx.so share/data";
  Sh("tar -cf ../t.tar " + files + " && printf '%s\\n' " + files +
         " | cpio --quiet -o -H newc >../t.cpio && cd .. && "
         "gzip -c t.tar >t.tar.gz && xz -T1 -c t.tar >t.tar.xz && zstd -q -c t.tar >t.tar.zst && "
         "bzip2 -c t.tar >t.tar.bz2 && zstd -q -c t.cpio >t.cpio.zst && "
         "for z in tar.gz tar.xz tar.zst tar.bz2; do "
         "head -c $(($(stat -c %s t.$z) * 3 / 5)) t.$z >cut.$z; done && "
         "cp t.tar.gz bad.tar.gz && printf 'XXXXXXXX' | "
         "dd of=bad.tar.gz bs=1 seek=1200000 conv=notrunc status=none && "
         "head -c 2000000 /dev/urandom | gzip >random.gz && "
         "cat t.tar src/lib/big.so | zstd -q >trailing.tar.zst",
     src_);
  const std::vector<std::string> whole = {Entry("bin/true"), Entry("lib/big.so"),
                                          Entry("lib/libx.so"), Entry("share/data")};
  struct Case {
    std::string file;
    const std::vector<std::string>* want;  // null: only as nested
  };
  const std::vector<Case> cases = {
      {"t.tar.gz", &whole},     {"t.tar.xz", &whole},     {"t.tar.zst", &whole},
      {"t.tar.bz2", &whole},    {"t.cpio.zst", &whole},   {"trailing.tar.zst", &whole},
      {"cut.tar.gz", nullptr},  {"cut.tar.xz", nullptr},  {"cut.tar.zst", nullptr},
      {"cut.tar.bz2", nullptr}, {"bad.tar.gz", nullptr},  {"random.gz", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_GE(ReadFile(t_.Sub(c.file)).size(), size_t{1} << 20);
    const Scanned alone = ScanFile(t_.Sub(c.file));
    EXPECT_TRUE(alone.ok) << alone.err;
    if (c.want) {
      EXPECT_EQ(alone.calls, *c.want);
    }
    // The same file as the one member of a tar, its calls named as alone.
    Sh("rm -f outer.tar && tar -cf outer.tar " + c.file, t_.path());
    const Scanned nested = ScanFile(t_.Sub("outer.tar"));
    EXPECT_TRUE(nested.ok) << nested.err;
    std::vector<std::string> unwrapped;
    for (const std::string& call : nested.calls) {
      if (call.starts_with(c.file + "//")) {
        unwrapped.push_back(call.substr(c.file.size() + 2));
      } else if (call.starts_with("skipped " + c.file + "//")) {
        unwrapped.push_back("skipped " + call.substr(8 + c.file.size() + 2));
      } else if (call.starts_with("skipped " + c.file + ":")) {
        unwrapped.push_back("skipped :" + call.substr(8 + c.file.size() + 1));
      } else if (!call.starts_with(c.file + " ")) {  // not the archive's own entry
        unwrapped.push_back("unexpected " + call);
      }
    }
    EXPECT_EQ(alone.calls, unwrapped);
    if (!c.want && c.file != "random.gz") {
      EXPECT_FALSE(alone.calls.empty());
    }
  }
  // An initramfs whose compressed cpio comes after an uncompressed one: it
  // is decompressed ahead from where it starts.
  Sh("printf 'etc/plain\\nbin/true\\n' | cpio --quiet -o -H newc >../early.cpio && cd .. && "
     "cat early.cpio t.cpio.zst >initrd.img",
     src_);
  {
    std::vector<std::string> want = {Entry("bin/true")};
    want.insert(want.end(), whole.begin(), whole.end());
    const Scanned s = ScanFile(t_.Sub("initrd.img"));
    EXPECT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.calls, want);
  }
  // A limit passed stops the scan while the thread is still decompressing.
  ArchiveLimits limits;
  limits.bytes = 1 << 20;
  for (const std::string file : {"t.tar.gz", "t.tar.zst", "t.cpio.zst"}) {
    SCOPED_TRACE(file);
    const Scanned s = ScanFile(t_.Sub(file), limits);
    EXPECT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.calls, (std::vector<std::string>{
                           Entry("bin/true"),
                           "skipped : expands to more than 1048576 bytes (-archive_bytes)"}));
  }
}

TEST_F(ArchiveScanTest, EncryptedEntriesAreOneSkip) {
  REQUIRE_TOOLS("zip", "7z");
  Sh("zip -q -P secret ../enc.zip bin/true lib/libx.so && zip -q ../enc.zip share/data && "
     "7z a -bso0 -psecret ../enc.7z bin/true && 7z a -bso0 -psecret -mhe=on ../names.7z bin/true",
     src_);
  const Scanned zip = ScanFile(t_.Sub("enc.zip"));
  EXPECT_TRUE(zip.ok) << zip.err;
  EXPECT_EQ(zip.calls, (std::vector<std::string>{"skipped : encrypted zip entries are not read",
                                                 Entry("share/data")}));
  const Scanned seven = ScanFile(t_.Sub("enc.7z"));
  EXPECT_EQ(seven.calls, std::vector<std::string>{"skipped : encrypted 7z entries are not read"});
  const Scanned names = ScanFile(t_.Sub("names.7z"));
  EXPECT_EQ(names.calls, std::vector<std::string>{
                             "skipped : The archive header is encrypted, but currently not "
                             "supported"});
}

// Zeros compressed a thousand times over, in zips in a zip: 4 GiB expanded.
// Either limit stops the scan soon after it is passed, with the entries
// before it kept.
TEST_F(ArchiveScanTest, ExpansionLimitsStopABomb) {
  REQUIRE_TOOLS("zip");
  Sh("head -c 256M /dev/zero | zip -q -9 z.zip - && for i in $(seq 10 25); do cp z.zip z$i.zip; "
     "done && cp -p src/lib/libx.so . && zip -q -0 bomb.zip libx.so z1?.zip z2?.zip",
     t_.path());
  struct Case {
    ArchiveLimits limits;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{8, 1000, 200 << 20}, "expands to more than 209715200 bytes (-archive_bytes)"},
      {{8, 10, uint64_t{64} << 30}, "expands more than 10 times its size (-archive_ratio)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const Scanned s = ScanFile(t_.Sub("bomb.zip"), c.limits);
    EXPECT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.calls, (std::vector<std::string>{Entry("libx.so", "lib/libx.so"),
                                                 "skipped : " + c.want}));
  }
}

TEST_F(ArchiveScanTest, DepthLimitStopsAtTheArchiveTooDeep) {
  REQUIRE_TOOLS("tar");
  Sh("tar -cf ../l3.tar bin/true && cd .. && tar -cf l2.tar l3.tar && tar -cf l1 l2.tar",
     src_);
  const Scanned deep = ScanFile(t_.Sub("l1"), {3, 1000, uint64_t{64} << 30});
  EXPECT_EQ(deep.calls, (std::vector<std::string>{Entry("l2.tar//l3.tar//bin/true", "bin/true")}));
  const Scanned shallow = ScanFile(t_.Sub("l1"), {2, 1000, uint64_t{64} << 30});
  EXPECT_EQ(shallow.calls,
            (std::vector<std::string>{
                "skipped l2.tar//l3.tar: nested deeper than 2 archives (-archive_depth)"}));
}

// A compressed stream of something other than a tar or cpio gives nothing,
// on its own or inside an archive, where it is an entry when selected (by
// the zero bytes of its header).
TEST_F(ArchiveScanTest, CompressedStreamOfNoArchiveIsNone) {
  REQUIRE_TOOLS("tar", "gzip", "xz");
  Sh("gzip -c etc/plain >../plain.gz && xz -c bin/true >../true.xz && cd .. && "
     "cp plain.gz blob && touch -d @1700000000 blob true.xz && tar -cf t.tar plain.gz true.xz blob",
     src_);
  for (const std::string file : {"plain.gz", "true.xz"}) {
    SCOPED_TRACE(file);
    const Scanned s = ScanFile(t_.Sub(file));
    EXPECT_TRUE(s.ok) << s.err;
    EXPECT_EQ(s.calls, std::vector<std::string>{});
  }
  const Scanned s = ScanFile(t_.Sub("t.tar"));
  EXPECT_EQ(s.calls, (std::vector<std::string>{
                         "true.xz " + GitHashObject(t_.Sub("true.xz")) + " 1700000000",
                         "blob " + GitHashObject(t_.Sub("blob")) + " 1700000000"}));
}

// With digests, each entry has them, a nested archive's too, made beside its
// members' own.
TEST_F(ArchiveScanTest, DigestsOfMembersAndOfNestedArchives) {
  REQUIRE_TOOLS("tar", "sha256sum", "md5sum", "sha1sum");
  Sh("tar -cf ../blob lib/libx.so bin/true && cd .. && touch -d @1700000000 blob && "
     "tar -czf t.tgz blob",
     src_);
  const auto with = [](const std::string& line, const std::string& path) {
    const auto d = tessary::testing::DigestsOf(path);
    return line + " " + d.gitoid_sha256 + " " + d.md5 + " " + d.sha1 + " " + d.sha256 + " " +
           d.size;
  };
  const Scanned s = ScanFile(t_.Sub("t.tgz"), {}, true);
  EXPECT_TRUE(s.ok) << s.err;
  EXPECT_EQ(s.calls,
            (std::vector<std::string>{
                with("blob " + GitHashObject(t_.Sub("blob")) + " 1700000000", t_.Sub("blob")),
                with(Entry("blob//lib/libx.so", "lib/libx.so"), src_ + "/lib/libx.so"),
                with(Entry("blob//bin/true", "bin/true"), src_ + "/bin/true"),
            }));
}

TEST_F(ArchiveScanTest, StoppedHasherStopsTheScan) {
  REQUIRE_TOOLS("tar");
  Sh("tar -cf ../t.tar bin/true lib/libx.so", src_);
  const std::atomic<bool> stop{true};
  const Scanned s = ScanFile(t_.Sub("t.tar"), {}, false, &stop);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.err, "stopped");
  EXPECT_EQ(s.calls, std::vector<std::string>{});
}

// An initramfs as the kernel takes it: an uncompressed cpio of early
// firmware, padded, then compressed ones. The members of each are the file's.
TEST_F(ArchiveScanTest, ArchivesOneAfterTheOtherInAnInitramfs) {
  REQUIRE_TOOLS("cpio", "zstd", "gzip");
  Sh("printf 'bin/true\\n' | cpio --quiet -o -H newc >../early && "
     "printf 'lib/libx.so\\n' | cpio --quiet -o -H newc | zstd -q >../main && "
     "printf 'share/data\\n' | cpio --quiet -o -H newc | gzip >../more && "
     "cat ../early ../main >../initrd && cat ../early ../early ../more >../twice && "
     "head -c 4096 /dev/zero >>../twice",
     src_);
  const Scanned initrd = ScanFile(t_.Sub("initrd"));
  EXPECT_TRUE(initrd.ok) << initrd.err;
  EXPECT_EQ(initrd.calls, (std::vector<std::string>{Entry("bin/true"), Entry("lib/libx.so")}));
  const Scanned twice = ScanFile(t_.Sub("twice"));
  EXPECT_TRUE(twice.ok) << twice.err;
  EXPECT_EQ(twice.calls,
            (std::vector<std::string>{Entry("bin/true"), Entry("bin/true"), Entry("share/data")}));
}

TEST_F(ArchiveScanTest, ImageTarsByTheNamesAtTheirTop) {
  REQUIRE_TOOLS("tar");
  WriteFile(t_.Sub("img/manifest.json"), "[]");
  WriteFile(t_.Sub("img/oci-layout"), "{}");
  WriteFile(t_.Sub("img/index.json"), "{}");
  Sh("tar -cf docker.tar -C img manifest.json && tar -cf oci.tar -C img oci-layout index.json && "
     "tar -cf both.tar -C img ./oci-layout ./manifest.json && tar -cf deep.tar img && "
     "mkdir dir && mv img/manifest.json dir && tar -cf dir.tar -C img . -C .. dir",
     t_.path());
  const std::vector<std::pair<std::string, ImageTar>> cases = {
      {"docker.tar", ImageTar::kDocker}, {"oci.tar", ImageTar::kOci},
      {"both.tar", ImageTar::kDocker},   {"deep.tar", ImageTar::kNone},
      {"dir.tar", ImageTar::kOci},
  };
  for (const auto& [file, want] : cases) {
    SCOPED_TRACE(file);
    base::File f(::open(t_.Sub(file).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    ASSERT_EQ(::fstat(f.fd(), &st), 0);
    EXPECT_EQ(ImageTarKind(f.fd(), st.st_size), want);
  }
}

// A zip inside an archive is read into memory, all the zips around it
// within 64 MiB; one that does not fit is still an entry of its own.
TEST_F(ArchiveScanTest, NestedZipsReadInMemoryWithin64MiB) {
  REQUIRE_TOOLS("zip", "tar");
  TempDir big(uint64_t{300} << 20);
  // r22 is a member to select: random bytes alone hold no signature about
  // one time in fifty, so it starts with ELF's.
  Sh("head -c 65M /dev/urandom >r65 && { printf '\\177ELF\\0'; head -c 22M /dev/urandom; } >r22 && "
     "touch -d @1700000000 r65 r22 && zip -q -0 -m huge.apk r65 && zip -q -0 inner.apk r22 && "
     "touch -d @1700000000 huge.apk inner.apk && zip -q -0 outer.zip inner.apk r22 && "
     "ln huge.apk again.apk && tar -cf t.tar huge.apk again.apk outer.zip",
     big.path());
  const Scanned s = ScanFile(big.Sub("t.tar"));
  EXPECT_TRUE(s.ok) << s.err;
  const auto entry = [&](const std::string& shown, const std::string& file) {
    return shown + " " + GitHashObject(big.Sub(file)) + " 1700000000";
  };
  EXPECT_EQ(s.calls, (std::vector<std::string>{
                         entry("huge.apk", "huge.apk"),
                         "skipped huge.apk: nested zip over 64 MiB",
                         entry("again.apk", "huge.apk"),
                         entry("outer.zip//inner.apk", "inner.apk"),
                         "skipped outer.zip//inner.apk: nested zip over the memory left to its "
                         "archive",
                         entry("outer.zip//r22", "r22"),
                     }));
}

}  // namespace
}  // namespace tessary::business_cus
