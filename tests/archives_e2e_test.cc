// End-to-end runs of the tessary binary with -archives: the selected
// members of the archives in a tree are entries after their archive's own,
// named ARCHIVE//MEMBER, with the ids git gives the files that were put in;
// without the switch the report is what it always was.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "business_cus/archive_scan.h"
#include "cli/options.h"
#include "test_util.h"

namespace tessary::testing {
namespace {

constexpr time_t kMtime = 1700000000;

bool Have(const std::string& tool) {
  return Run({"sh", "-c", "command -v " + tool + " >/dev/null"}).status == 0;
}

// Runs the shell command `cmd` in `dir`; fails the test when it fails.
void Sh(const std::string& cmd, const std::string& dir) {
  const RunResult r = Run({"sh", "-c", cmd}, dir);
  ASSERT_EQ(r.status, 0) << cmd << "\n" << r.out << r.err;
}

std::string Skipped(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "<time> skipped: " + line + "\n";
  return out;
}

// The files put into the archives, in src/: an ELF binary, a library by
// its suffix, a black-listed file and a text file the signature passes
// over; and the tree made of them, in tree/:
//
//   a.tar.gz  the four            black-listed, looked inside all the same
//   b.zip     the library, then the binary
//   c.deb     usr/bin/tool and usr/lib/libx.so, made by dpkg-deb; an entry
//             of its own by its signature
//   d.tar     inner.zip, which holds the binary
//   e.apk     a zip of the binary, white-listed: an entry of its own
//   f.bin     the binary gzipped: a compressed stream but no archive
//   plain.so  a library beside them
//   z/tool    the binary again, after the archives
class E2eArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"tar", "gzip", "zip", "zstd", "dpkg-deb", "genisoimage"}) {
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    WriteFile(Src("bin/tool"), kElf + "tool\n");
    WriteFile(Src("lib/libx.so"), "library\n");
    WriteFile(Src("doc/readme.txt"), std::string("read\0me", 7));
    WriteFile(Src("share/note"), "text\n");
    for (const char* f : {"bin/tool", "lib/libx.so", "doc/readme.txt", "share/note"}) {
      SetMtime(Src(f), kMtime);
    }
    ASSERT_EQ(::mkdir(tmp_.Sub("tree").c_str(), 0755), 0);
    const std::string src = tmp_.Sub("src");
    Sh("tar -czf ../tree/a.tar.gz bin/tool lib/libx.so doc/readme.txt share/note", src);
    Sh("zip -q ../tree/b.zip lib/libx.so bin/tool", src);
    Sh("mkdir -p ../pkg/DEBIAN ../pkg/usr && cp -a bin lib ../pkg/usr/ && "
       "printf 'Package: t\\nVersion: 1\\nArchitecture: all\\nMaintainer: t <t@t>\\n"
       "Description: t\\n' >../pkg/DEBIAN/control && "
       "dpkg-deb --root-owner-group -Zxz -b ../pkg ../tree/c.deb >/dev/null",
       src);
    Sh("zip -q ../inner.zip bin/tool && cd .. && tar -cf tree/d.tar inner.zip", src);
    Sh("zip -q ../tree/e.apk bin/tool && gzip -c bin/tool >../tree/f.bin", src);
    WriteFile(tmp_.Sub("tree/plain.so"), "plain\n");
    WriteFile(tmp_.Sub("tree/z/tool"), kElf + "tool\n");
    for (const char* f :
         {"a.tar.gz", "b.zip", "c.deb", "d.tar", "e.apk", "f.bin", "plain.so", "z/tool"}) {
      SetMtime(tmp_.Sub("tree/") + f, kMtime);
    }
    tool_ = GitHashObject(Src("bin/tool"));
    lib_ = GitHashObject(Src("lib/libx.so"));
  }

  std::string Src(const std::string& rel) const { return tmp_.Sub("src/" + rel); }
  std::string Id(const std::string& rel) const { return GitHashObject(tmp_.Sub(rel)); }
  ReportEntry At(const std::string& path, const std::string& id) const {
    return {LocalTime(kMtime), path, id};
  }
  std::string Written() const { return ReadFile(tmp_.Sub(kReport)); }

  // The detailed report of tree/ with -archives.
  std::vector<ReportEntry> Members() const {
    return {At("a.tar.gz//bin/tool", tool_),
            At("a.tar.gz//lib/libx.so", lib_),
            At("b.zip//lib/libx.so", lib_),
            At("b.zip//bin/tool", tool_),
            At("c.deb", Id("tree/c.deb")),
            At("c.deb//usr/bin/tool", tool_),
            At("c.deb//usr/lib/libx.so", lib_),
            At("d.tar//inner.zip//bin/tool", tool_),
            At("e.apk", Id("tree/e.apk")),
            At("e.apk//bin/tool", tool_),
            At("f.bin", Id("tree/f.bin")),
            At("plain.so", Id("tree/plain.so")),
            At("z/tool", tool_)};
  }

  TempDir tmp_;
  std::string tool_, lib_;
};

TEST_F(E2eArchives, MembersFollowTheirArchive) {
  RunResult r = RunTessary({"-path", "tree", "-archives", "-brief=false"}, tmp_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Echo("tree", "", 8000, false) + "archives:  true\n");
  EXPECT_EQ(r.err, kStart + kDone);
  EXPECT_EQ(Written(), DetailedReport(Members()));

  // Brief, the members' ids join the list, each id once.
  r = RunTessary({"-path", "tree", "-archives"}, tmp_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Echo("tree") + "archives:  true\n");
  EXPECT_EQ(Written(), BriefReport({tool_, lib_, Id("tree/c.deb"), Id("tree/e.apk"),
                                    Id("tree/f.bin"), Id("tree/plain.so")}));

  // The same with one worker, or many at once.
  for (const char* jobs : {"1", "3"}) {
    r = RunTessary({"-path", "tree", "-archives", "-brief=false", "-jobs", jobs}, tmp_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Written(), DetailedReport(Members())) << "jobs " << jobs;
  }
}

TEST_F(E2eArchives, WithoutTheSwitchNothingChanges) {
  const RunResult r = RunTessary({"-path", "tree", "-brief=false"}, tmp_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Echo("tree", "", 8000, false));
  EXPECT_EQ(r.err, kStart + kDone);
  EXPECT_EQ(Written(), DetailedReport({At("c.deb", Id("tree/c.deb")), At("e.apk", Id("tree/e.apk")),
                                       At("f.bin", Id("tree/f.bin")),
                                       At("plain.so", Id("tree/plain.so")), At("z/tool", tool_)}));
  // -archives=false is the same.
  const std::string before = Written();
  ASSERT_EQ(RunTessary({"-path", "tree", "-brief=false", "-archives=false"}, tmp_.path()).status,
            0);
  EXPECT_EQ(Written(), before);
}

// The members of a -path that is an archive are the tree, by their names
// alone; a compressed file that holds no archive is the file itself.
TEST_F(E2eArchives, AnArchiveAsThePathIsTheTreeInside) {
  struct Case {
    std::string path;
    std::vector<ReportEntry> want;
  };
  const std::vector<Case> cases = {
      {"tree/c.deb", {At("usr/bin/tool", tool_), At("usr/lib/libx.so", lib_)}},
      {"tree/d.tar", {At("inner.zip//bin/tool", tool_)}},
      {"tree/e.apk", {At("bin/tool", tool_)}},
      {"tree/f.bin", {At(".", Id("tree/f.bin"))}},
      {"tree/plain.so", {At(".", Id("tree/plain.so"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const RunResult r = RunTessary({"-path", c.path, "-archives", "-brief=false"}, tmp_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kStart + kDone);
    EXPECT_EQ(Written(), DetailedReport(c.want));
  }
}

// An ISO 9660 image says so 32 KiB into it: the head the signature test
// reads is not enough to tell. (Made in UTC: its times carry their zone's
// offset in a byte that cannot hold Chatham's.)
TEST_F(E2eArchives, AnIsoIsToldFarIntoItsHead) {
  Sh("mkdir -p ../iso/in/bin && cp -p bin/tool ../iso/in/bin/ && cd ../iso && "
     "TZ=UTC genisoimage -quiet -R -o t.iso in && rm -r in",
     tmp_.Sub("src"));
  SetMtime(tmp_.Sub("iso/t.iso"), kMtime);
  const RunResult r = RunTessary({"-path", "iso", "-archives", "-brief=false"}, tmp_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Written(),
            DetailedReport({At("t.iso", Id("iso/t.iso")), At("t.iso//bin/tool", tool_)}));
}

// The deb's members are those dpkg-deb lists, with the ids of the files
// it holds.
TEST_F(E2eArchives, ADebIsWhatDpkgDebLists) {
  const RunResult listed = testing::Run({"dpkg-deb", "-c", tmp_.Sub("tree/c.deb")});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> files;
  size_t at = 0;
  while (at < listed.out.size()) {
    const size_t end = listed.out.find('\n', at);
    const std::string line = listed.out.substr(at, end - at);
    at = end == std::string::npos ? listed.out.size() : end + 1;
    if (line.empty() || line[0] != '-') continue;  // regular files only
    files.push_back(line.substr(line.rfind("./") + 2));
  }
  EXPECT_EQ(files, (std::vector<std::string>{"usr/bin/tool", "usr/lib/libx.so"}));
  Sh("mkdir x && dpkg-deb -x tree/c.deb x", tmp_.path());
  std::vector<ReportEntry> want;
  for (const std::string& f : files) want.push_back(At(f, Id("x/" + f)));
  ASSERT_EQ(RunTessary({"-path", "tree/c.deb", "-archives", "-brief=false"}, tmp_.path()).status,
            0);
  EXPECT_EQ(Written(), DetailedReport(want));
}

TEST_F(E2eArchives, MembersCarryTheirDigests) {
  const RunResult r =
      RunTessary({"-path", "tree/a.tar.gz", "-archives", "-brief=false", "-digests"}, tmp_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Echo("tree/a.tar.gz", "", 8000, false) + "digests:  true\narchives:  true\n");
  EXPECT_EQ(Written(),
            DigestsReport({{LocalTime(kMtime), "bin/tool", DigestsOf(Src("bin/tool"))},
                           {LocalTime(kMtime), "lib/libx.so", DigestsOf(Src("lib/libx.so"))}}));
}

// Each limit passed is one skipped line naming the archive, counted with
// the others; what was reported before the stop stays.
TEST_F(E2eArchives, LimitsPassedAreSkippedLines) {
  RunResult r = RunTessary({"-path", "tree", "-archives", "-brief=false", "-archive_depth", "1"},
                           tmp_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Echo("tree", "", 8000, false) + "archives:  true\narchive_depth:  1\n");
  EXPECT_EQ(r.err, kStart +
                       Skipped({"tree/d.tar//inner.zip: nested deeper than 1 archives "
                                "(-archive_depth)"}) +
                       "<time> 1 file could not be read and is not in the report.\n" + kDone);
  std::vector<ReportEntry> shallow = Members();
  shallow.erase(shallow.begin() + 7);  // d.tar//inner.zip//bin/tool
  EXPECT_EQ(Written(), DetailedReport(shallow));

  // The binary's bytes fit, the library's do not.
  const std::string fits = std::to_string(kElf.size() + 5 + 3);
  r = RunTessary({"-path", "tree/a.tar.gz", "-archives", "-brief=false", "-archive_bytes", fits},
                 tmp_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Echo("tree/a.tar.gz", "", 8000, false) +
                       "archives:  true\narchive_bytes:  " + fits + "\n");
  EXPECT_EQ(r.err, kStart +
                       Skipped({"tree/a.tar.gz: expands to more than " + fits +
                                " bytes (-archive_bytes)"}) +
                       "<time> 1 file could not be read and is not in the report.\n" + kDone);
  EXPECT_EQ(Written(), DetailedReport({At("bin/tool", tool_)}));
}

// Past 64 MiB expanded, an archive that expands more than 1000 times its
// size stops there.
TEST_F(E2eArchives, TheRatioStopsABomb) {
  TempDir big(uint64_t{80} << 20);
  WriteFile(big.Sub("src/bin/tool"), kElf + "tool\n");
  WriteFile(big.Sub("src/zeros"), "");
  ASSERT_EQ(::truncate(big.Sub("src/zeros").c_str(), (int64_t{65} << 20)), 0);
  Sh("mkdir ../bomb && tar --zstd -cf ../bomb/z.tar.zst bin/tool zeros", big.Sub("src"));
  const RunResult r = RunTessary({"-path", "bomb", "-archives", "-brief=false"}, big.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kStart +
                       Skipped({"bomb/z.tar.zst: expands more than 1000 times its size "
                                "(-archive_ratio)"}) +
                       "<time> 1 file could not be read and is not in the report.\n" + kDone);
  struct stat st {};
  ASSERT_EQ(::stat(big.Sub("bomb/z.tar.zst").c_str(), &st), 0);
  const std::string made = LocalTime(st.st_mtime);
  ASSERT_EQ(::stat(big.Sub("src/bin/tool").c_str(), &st), 0);
  // Its own entry, by its signature, and the member before the stop.
  EXPECT_EQ(ReadFile(big.Sub(kReport)),
            DetailedReport({{made, "z.tar.zst", GitHashObject(big.Sub("bomb/z.tar.zst"))},
                            {LocalTime(st.st_mtime), "z.tar.zst//bin/tool", tool_}}));
}

TEST_F(E2eArchives, BadArchivesAreSkippedAndCounted) {
  // Cut short: the gzip stream, the zip before its directory, the tar in
  // its member.
  Sh("mkdir bad && head -c 100 tree/a.tar.gz >bad/a.tar.gz && head -c 150 tree/b.zip >bad/b.zip && "
     "head -c 600 tree/d.tar >bad/d.tar && cp -p tree/plain.so bad/",
     tmp_.path());
  const RunResult r = RunTessary({"-path", "bad", "-archives", "-brief=false"}, tmp_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kStart +
                       Skipped({"bad/a.tar.gz: truncated gzip input",
                                "bad/b.zip: Unrecognized archive format",
                                "bad/d.tar//inner.zip: Truncated tar archive"}) +
                       "<time> 3 files could not be read and are not in the report.\n" + kDone);
  EXPECT_EQ(Written(), DetailedReport({At("plain.so", Id("tree/plain.so"))}));
}

// An archive of 4 MiB or more is a job of its own, hashed at once or, with
// -digests, when its turn comes, largest first; its members follow it all
// the same.
TEST_F(E2eArchives, LargeArchivesAreJobsOfTheirOwn) {
  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 24);
  WriteFile(Src("big.so"), big);
  SetMtime(Src("big.so"), kMtime);
  Sh("mkdir ../large && tar -cf ../large/h.tar big.so bin/tool && "
     "zip -q -0 ../large/i.apk big.so lib/libx.so",
     tmp_.path() + "/src");
  SetMtime(tmp_.Sub("large/i.apk"), kMtime);
  const std::string big_id = GitHashObject(Src("big.so"));
  const std::vector<ReportEntry> want = {
      At("h.tar//big.so", big_id), At("h.tar//bin/tool", tool_), At("i.apk", Id("large/i.apk")),
      At("i.apk//big.so", big_id), At("i.apk//lib/libx.so", lib_)};
  ASSERT_EQ(RunTessary({"-path", "large", "-archives", "-brief=false"}, tmp_.path()).status, 0);
  EXPECT_EQ(Written(), DetailedReport(want));
  ASSERT_EQ(
      RunTessary({"-path", "large", "-archives", "-brief=false", "-digests"}, tmp_.path()).status,
      0);
  const std::string with_digests = Written();
  for (const ReportEntry& e : want) {
    EXPECT_NE(with_digests.find("\"file_path\": \"" + e.file_path + "\",\n      \"gitoid_sha256\""),
              std::string::npos)
        << e.file_path;
  }
}

// An archive of many members hands them on as it goes; they stay in order,
// between the archive and the file after it.
TEST_F(E2eArchives, ManyMembersStayInOrder) {
  std::vector<ReportEntry> want;
  std::string names;
  for (int i = 0; i < 12000; ++i) {
    const std::string name = "m/" + std::to_string(100000 + i) + ".so";
    WriteFile(Src(name), std::to_string(i));
    names += name + "\n";
  }
  WriteFile(tmp_.Sub("names"), names);
  Sh("mkdir ../many && tar -cf ../many/a.tar -T ../names && cp lib/libx.so ../many/b.so",
     tmp_.path() + "/src");
  for (int i = 0; i < 12000; ++i) {
    const std::string name = "m/" + std::to_string(100000 + i) + ".so";
    struct stat st {};
    ASSERT_EQ(::stat(Src(name).c_str(), &st), 0);
    want.push_back({LocalTime(st.st_mtime), "a.tar//" + name, ""});
  }
  // The ids, from git in one run.
  const RunResult ids = testing::Run(
      {"sh", "-c", "git hash-object --no-filters --stdin-paths <../names"}, tmp_.path() + "/src");
  ASSERT_EQ(ids.status, 0) << ids.err;
  for (size_t i = 0; i < want.size(); ++i) want[i].id = ids.out.substr(i * 41, 40);
  struct stat st {};
  ASSERT_EQ(::stat(tmp_.Sub("many/b.so").c_str(), &st), 0);
  want.push_back({LocalTime(st.st_mtime), "b.so", lib_});
  const RunResult r = RunTessary({"-path", "many", "-archives", "-brief=false"}, tmp_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Written(), DetailedReport(want));
}

// With a cache an archive is looked inside at every scan: what it holds is
// not recorded. A cache made without -archives is not used with it.
TEST_F(E2eArchives, ACacheKeepsNoMembers) {
  ASSERT_EQ(RunTessary({"-path", "tree", "-brief=false", "-cache", "c"}, tmp_.path()).status, 0);
  Settle();
  RunResult r =
      RunTessary({"-path", "tree", "-archives", "-brief=false", "-cache", "c"}, tmp_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kStart + "<time> cache c: made with other selection rules; not used\n" + kDone);
  EXPECT_EQ(Written(), DetailedReport(Members()));
  r = RunTessary({"-path", "tree", "-archives", "-brief=false", "-cache", "c"}, tmp_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kStart + kDone);
  EXPECT_EQ(Written(), DetailedReport(Members()));
}

TEST(E2eArchiveOptions, BadLimitsAreRefused) {
  TempDir tmp;
  const std::string bin = TessaryBinary();
  for (const char* limit : {"-archive_depth", "-archive_ratio", "-archive_bytes"}) {
    SCOPED_TRACE(limit);
    const RunResult r = RunTessary({"-path", "tree", "-archives", limit, "0"}, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kStart + "invalid value \"0\" for flag " + limit +
                         ": must be greater than 0\nUsage of " + bin + ":\n" + kDefaultsListing);
    EXPECT_FALSE(Exists(tmp.Sub(kReport)));
  }
}

// The command line's defaults are the limits the scan has by default.
TEST(E2eArchiveOptions, DefaultsAreTheLimits) {
  const cli::RunOptions options;
  const business_cus::ArchiveLimits limits;
  EXPECT_EQ(static_cast<uint64_t>(options.ArchiveDepth), limits.depth);
  EXPECT_EQ(static_cast<uint64_t>(options.ArchiveRatio), limits.ratio);
  EXPECT_EQ(static_cast<uint64_t>(options.ArchiveBytes), limits.bytes);
}

}  // namespace
}  // namespace tessary::testing
