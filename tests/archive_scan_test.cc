#include "business_cus/archive_scan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/file.h"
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
    calls.push_back(std::string(path) + " " + Hex(id) + " " + std::to_string(mtime));
    if (digests) sizes.push_back(digests->size);
  }
  void Skipped(std::string_view path, std::string_view reason) override {
    calls.push_back("skipped " + std::string(path) + ": " + std::string(reason));
  }
  std::vector<std::string> calls;
  std::vector<int64_t> sizes;
};

struct Scanned {
  bool ok = false;
  std::string err;
  std::vector<std::string> calls;
};

// ScanArchive on the file `path`, of the kind its head says, with the
// built-in rules.
Scanned ScanFile(const std::string& path, const ArchiveLimits& limits = {}) {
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
      // The order of the image's own: by where the data stands.
      {"iso 9660", {"genisoimage"}, "genisoimage -quiet -R -o ../out .",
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

}  // namespace
}  // namespace tessary::business_cus
