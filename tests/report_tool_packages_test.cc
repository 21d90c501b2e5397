// The packages of a report's binaries: owners, unowned and changed, over a
// small database parsed from its files' text.
#include "report_tool/packages.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "report_fixtures.h"
#include "report_tool/dpkg_db.h"
#include "report_tool/package_place.h"

namespace tessary::report_tool {
namespace {

// 32 times the digit `c`: an MD5 easy to tell apart.
std::string Md5(char c) { return std::string(32, c); }

// The files of a package's info directory.
struct Info {
  std::string list;
  std::string md5sums;
};

// A merged /usr. coreutils lists its files under either name; the
// architectures of libx list one file under both; fw's files are
// conffiles; wrapper diverts divpkg's /usr/bin/tool to /usr/bin/tool.orig;
// pkg-a and pkg-b share /usr/bin/both and record different sums of it.
std::unique_ptr<PackageDb> MakeDb() {
  const std::string status =
      "Package: coreutils\nStatus: install ok installed\nArchitecture: amd64\nVersion: 9.1-1\n\n"
      "Package: fw\nStatus: install ok installed\nArchitecture: all\nVersion: 20230210-5\n"
      "Conffiles:\n /etc/fw/blob.bin " + Md5('d') + "\n /etc/fw/new.bin newconffile\n"
      " /etc/fw/mixed.bin " + Md5('1') + "\n\n"
      "Package: libx\nStatus: install ok installed\nMulti-Arch: same\nArchitecture: i386\n"
      "Version: 2.0+b1\n\n"
      "Package: libx\nStatus: install ok installed\nMulti-Arch: same\nArchitecture: amd64\n"
      "Version: 2.0+b1\n\n"
      "Package: nosum\nStatus: install ok unpacked\nArchitecture: amd64\nVersion: 0.1\n\n"
      "Package: wrapper\nStatus: install ok installed\nArchitecture: all\nVersion: 3\n\n"
      "Package: divpkg\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1:2.5-1\n\n"
      "Package: pkg-b\nStatus: install ok installed\nArchitecture: amd64\nVersion: 2.0\n\n"
      "Package: pkg-a\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1.0\n";
  const std::vector<std::pair<std::string, Info>> infos = {
      {"coreutils",
       {"/.\n/bin\n/bin/ls\n/usr\n/usr/bin\n/usr/bin/true\n",
        Md5('a') + "  bin/ls\n" + Md5('b') + "  usr/bin/true\n"}},
      {"fw", {"/.\n/etc\n/etc/fw\n/etc/fw/blob.bin\n/etc/fw/mixed.bin\n/etc/fw/new.bin\n", ""}},
      {"libx:i386", {"/.\n/lib\n/lib/libx.so\n", Md5('8') + "  lib/libx.so\n"}},
      {"libx:amd64", {"/.\n/usr\n/usr/lib\n/usr/lib/libx.so\n", Md5('8') + "  usr/lib/libx.so\n"}},
      {"nosum", {"/.\n/usr\n/usr/bin\n/usr/bin/nosum\n", ""}},
      {"wrapper", {"/.\n/usr\n/usr/bin\n/usr/bin/tool\n", Md5('5') + "  usr/bin/tool\n"}},
      {"divpkg", {"/.\n/usr\n/usr/bin\n/usr/bin/tool\n", Md5('6') + "  usr/bin/tool\n"}},
      {"pkg-b", {"/.\n/usr\n/usr/bin\n/usr/bin/both\n", Md5('f') + "  usr/bin/both\n"}},
      {"pkg-a",
       {"/.\n/etc\n/etc/fw\n/etc/fw/mixed.bin\n/usr\n/usr/bin\n/usr/bin/both\n",
        Md5('2') + "  etc/fw/mixed.bin\n" + Md5('b') + "  usr/bin/both\n"}},
  };
  std::vector<DebPackage> packages;
  Skips skips;
  std::string err;
  EXPECT_TRUE(ParseStatus(status, &packages, &skips, &err)) << err;
  EXPECT_EQ(skips, Skips{});
  EXPECT_EQ(packages.size(), infos.size());
  std::vector<std::vector<std::string>> lists(packages.size());
  std::vector<std::vector<Md5Sum>> sums(packages.size());
  for (size_t p = 0; p < packages.size() && p < infos.size(); ++p) {
    EXPECT_EQ(packages[p].InfoName(), infos[p].first);
    EXPECT_TRUE(ParseList(infos[p].second.list, &lists[p], &err)) << err;
    EXPECT_TRUE(ParseMd5sums(infos[p].second.md5sums, &sums[p], &err)) << err;
  }
  std::vector<Diversion> diversions;
  EXPECT_TRUE(ParseDiversions("/usr/bin/tool\n/usr/bin/tool.orig\nwrapper\n", &diversions, &err))
      << err;
  return std::make_unique<PackageDb>(std::move(packages), lists, sums, diversions,
                                     UsrLinks{{{"bin", "/usr/bin"}, {"lib", "/usr/lib"}}});
}

// A detailed report of a scan of the root, of paths and their files' MD5s.
Report WithMd5s(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::pair<std::string, char>> paths;
  for (const auto& [path, md5] : entries) paths.emplace_back(path, '0');
  Report r = Detailed(paths);
  for (const auto& [path, md5] : entries) {
    Report::Digests d;
    EXPECT_TRUE(base::DecodeLowerHex(md5, std::span<unsigned char>(d.md5))) << md5;
    r.digests.push_back(d);
  }
  return r;
}

const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"bin/true", Md5('c')},                 // changed: coreutils recorded b
    {"etc/fw/blob.bin", Md5('e')},          // a changed conffile
    {"etc/fw/mixed.bin", Md5('3')},         // changed: a conffile of fw, a file of pkg-a
    {"etc/fw/new.bin", Md5('0')},           // a conffile not yet installed: unchecked
    {"usr/bin/both", Md5('b')},             // pkg-a's sum, not pkg-b's: unchanged
    {"usr/bin/ls", Md5('a')},               // unchanged, listed as /bin/ls
    {"usr/bin/nosum", Md5('4')},            // unchecked
    {"usr/bin/tool", Md5('5')},             // wrapper's, unchanged
    {"usr/bin/tool.orig", Md5('7')},        // divpkg's, changed
    {"usr/lib/libx.so", Md5('9')},          // changed from both architectures' sum
    {"usr/local/bin/dropped", Md5('0')},    // no package's
    {"usr/local/bin/tab\there", Md5('0')},  // no package's, shown quoted
};

const std::string kOwnersText =
    "/bin/true\tcoreutils\t9.1-1\tamd64\n"
    "/etc/fw/blob.bin\tfw\t20230210-5\tall\n"
    "/etc/fw/mixed.bin\tfw,pkg-a\t20230210-5,1.0\tall,amd64\n"
    "/etc/fw/new.bin\tfw\t20230210-5\tall\n"
    "/usr/bin/both\tpkg-a,pkg-b\t1.0,2.0\tamd64,amd64\n"
    "/usr/bin/ls\tcoreutils\t9.1-1\tamd64\n"
    "/usr/bin/nosum\tnosum\t0.1\tamd64\n"
    "/usr/bin/tool\twrapper\t3\tall\n"
    "/usr/bin/tool.orig\tdivpkg\t1:2.5-1\tamd64\n"
    "/usr/lib/libx.so\tlibx,libx\t2.0+b1,2.0+b1\tamd64,i386\n"
    "/usr/local/bin/dropped\t-\t-\t-\n"
    "\"/usr/local/bin/tab\\there\"\t-\t-\t-\n";

struct Case {
  const char* name;
  std::vector<size_t> entries;  // of kEntries
  PackagesQuery query;
  bool json;
  std::string out;
  std::vector<std::string> notes;
  int status;
};

TEST(PackagesTest, Answers) {
  const std::vector<size_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const std::string no_sum = "binaries have no MD5 sum from their package and were not checked";
  const std::string conffile =
      "1 conffile differs from its package's MD5 sum and is not listed: a conffile is the "
      "administrator's to change (--json lists them)";
  const std::vector<Case> cases = {
      {"owners", all, PackagesQuery::kOwners, false, kOwnersText, {}, 0},
      {"unowned", all, PackagesQuery::kUnowned, false,
       "/usr/local/bin/dropped\t-\t-\t-\n\"/usr/local/bin/tab\\there\"\t-\t-\t-\n", {}, 1},
      {"none unowned", {0, 5}, PackagesQuery::kUnowned, false, "", {}, 0},
      {"changed", all, PackagesQuery::kChanged, false,
       "/bin/true\tcoreutils\t9.1-1\tamd64\n"
       "/etc/fw/mixed.bin\tfw,pkg-a\t20230210-5,1.0\tall,amd64\n"
       "/usr/bin/tool.orig\tdivpkg\t1:2.5-1\tamd64\n"
       "/usr/lib/libx.so\tlibx,libx\t2.0+b1,2.0+b1\tamd64,i386\n",
       {conffile, "2 " + no_sum},
       1},
      {"none changed", {3, 4, 5, 7, 10}, PackagesQuery::kChanged, false, "",
       {"1 binary has no MD5 sum from its package and was not checked"}, 0},
      {"owners json", {0, 4, 10}, PackagesQuery::kOwners, true,
       R"({
  "binaries": [
    {
      "packages": [
        {
          "arch": "amd64",
          "name": "coreutils",
          "version": "9.1-1"
        }
      ],
      "path": "/bin/true"
    },
    {
      "packages": [
        {
          "arch": "amd64",
          "name": "pkg-a",
          "version": "1.0"
        },
        {
          "arch": "amd64",
          "name": "pkg-b",
          "version": "2.0"
        }
      ],
      "path": "/usr/bin/both"
    },
    {
      "packages": [],
      "path": "/usr/local/bin/dropped"
    }
  ]
}
)",
       {},
       0},
      {"unowned json", {0, 10, 11}, PackagesQuery::kUnowned, true,
       R"({
  "unowned": [
    {
      "path": "/usr/local/bin/dropped"
    },
    {
      "path": "/usr/local/bin/tab\there"
    }
  ]
}
)",
       {},
       1},
      {"changed json", {1, 2, 3, 5, 10}, PackagesQuery::kChanged, true,
       R"({
  "changed": [
    {
      "md5": "33333333333333333333333333333333",
      "packages": [
        {
          "arch": "all",
          "md5": "11111111111111111111111111111111",
          "name": "fw",
          "version": "20230210-5"
        },
        {
          "arch": "amd64",
          "md5": "22222222222222222222222222222222",
          "name": "pkg-a",
          "version": "1.0"
        }
      ],
      "path": "/etc/fw/mixed.bin"
    }
  ],
  "conffiles_changed": [
    {
      "md5": "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
      "packages": [
        {
          "arch": "all",
          "md5": "dddddddddddddddddddddddddddddddd",
          "name": "fw",
          "version": "20230210-5"
        }
      ],
      "path": "/etc/fw/blob.bin"
    }
  ],
  "unchecked": [
    {
      "packages": [
        {
          "arch": "all",
          "name": "fw",
          "version": "20230210-5"
        }
      ],
      "path": "/etc/fw/new.bin"
    }
  ]
}
)",
       {},
       1},
      {"nothing json", {}, PackagesQuery::kOwners, true, "{\n  \"binaries\": []\n}\n", {}, 0},
      {"nothing unowned json", {}, PackagesQuery::kUnowned, true, "{\n  \"unowned\": []\n}\n",
       {}, 0},
      {"nothing changed json", {}, PackagesQuery::kChanged, true,
       "{\n  \"changed\": [],\n  \"conffiles_changed\": [],\n  \"unchecked\": []\n}\n", {}, 0},
      {"nothing changed", {}, PackagesQuery::kChanged, false, "", {}, 0},
  };
  const std::unique_ptr<PackageDb> db = MakeDb();
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const size_t i : c.entries) entries.push_back(kEntries[i]);
    const Report r = WithMd5s(entries);
    EXPECT_EQ(WhyNotAnswered(r, "r.json", c.query), "") << c.name;
    Placed placed;
    std::string err;
    ASSERT_TRUE(PlaceReport(r, *db, "/", &placed, &err)) << c.name << ": " << err;
    const PackagesAnswer a = AnswerPackages(r, *db, placed, c.query, c.json);
    EXPECT_EQ(a.out, c.out) << c.name;
    EXPECT_EQ(a.notes, c.notes) << c.name;
    EXPECT_EQ(a.status, c.status) << c.name;
  }
}

// A scan of /usr, and of one file, placed by --under.
TEST(PackagesTest, UnderAPathOfTheRoot) {
  const std::unique_ptr<PackageDb> db = MakeDb();
  const Report usr = WithMd5s({{"bin/ls", Md5('a')}, {"lib/libx.so", Md5('8')}});
  const Report one = WithMd5s({{".", Md5('c')}});
  struct Under {
    const Report* r;
    const char* under;
    std::string out;
  };
  for (const Under& u : std::vector<Under>{
           {&usr, "/usr", "/usr/bin/ls\tcoreutils\t9.1-1\tamd64\n"
                          "/usr/lib/libx.so\tlibx,libx\t2.0+b1,2.0+b1\tamd64,i386\n"},
           {&one, "/bin/true", "/bin/true\tcoreutils\t9.1-1\tamd64\n"}}) {
    Placed placed;
    std::string err;
    ASSERT_TRUE(PlaceReport(*u.r, *db, u.under, &placed, &err)) << err;
    EXPECT_EQ(AnswerPackages(*u.r, *db, placed, PackagesQuery::kOwners, false).out, u.out);
    EXPECT_EQ(AnswerPackages(*u.r, *db, placed, PackagesQuery::kChanged, false).status,
              u.r == &one ? 1 : 0);
  }
}

// A member of an archive is no file of the root: no package's, nor one
// that no package owns; a note says how many there are, in every answer.
TEST(PackagesTest, MembersOfArchivesArePassedOver) {
  const std::unique_ptr<PackageDb> db = MakeDb();
  const Report r = WithMd5s({{"bin/true", Md5('c')},
                             {"var/cache/a.deb//usr/bin/true", Md5('c')},
                             {"usr/local/x.tar//in.zip//y", Md5('0')},
                             {"usr/local/bin/dropped", Md5('0')}});
  Placed placed;
  std::string err;
  ASSERT_TRUE(PlaceReport(r, *db, "/", &placed, &err)) << err;
  EXPECT_EQ(placed.in_archives, 2u);
  const std::vector<std::string> note = {
      "2 binaries are members of archives, which are no files of the root, and are not listed"};
  struct Want {
    PackagesQuery q;
    bool json;
    std::string out;
    int status;
  };
  for (const Want& w : std::vector<Want>{
           {PackagesQuery::kOwners, false,
            "/bin/true\tcoreutils\t9.1-1\tamd64\n/usr/local/bin/dropped\t-\t-\t-\n", 0},
           {PackagesQuery::kUnowned, false, "/usr/local/bin/dropped\t-\t-\t-\n", 1},
           {PackagesQuery::kUnowned, true,
            "{\n  \"unowned\": [\n    {\n      \"path\": \"/usr/local/bin/dropped\"\n    }\n"
            "  ]\n}\n",
            1},
           {PackagesQuery::kChanged, false, "/bin/true\tcoreutils\t9.1-1\tamd64\n", 1}}) {
    const PackagesAnswer a = AnswerPackages(r, *db, placed, w.q, w.json);
    EXPECT_EQ(a.out, w.out);
    EXPECT_EQ(a.notes, note);
    EXPECT_EQ(a.status, w.status);
  }
  const Report one = WithMd5s({{"a.deb//usr/bin/true", Md5('c')}});
  ASSERT_TRUE(PlaceReport(one, *db, "/", &placed, &err)) << err;
  EXPECT_EQ(AnswerPackages(one, *db, placed, PackagesQuery::kUnowned, false).notes,
            std::vector<std::string>{"1 binary is a member of an archive, which is no file of "
                                     "the root, and is not listed"});
}

TEST(PackagesTest, ChangedNeedsDigests) {
  const Report plain = Detailed({{"usr/bin/ls", 'a'}});
  EXPECT_EQ(WhyNotAnswered(plain, "r.json", PackagesQuery::kChanged),
            "r.json: --changed compares MD5 sums and the report has none: make it with tessary "
            "-digests");
  EXPECT_EQ(WhyNotAnswered(plain, "r.json", PackagesQuery::kOwners), "");
  EXPECT_EQ(WhyNotAnswered(plain, "r.json", PackagesQuery::kUnowned), "");
  // A report of nothing has nothing to compare; a brief one is refused
  // when it is placed.
  EXPECT_EQ(WhyNotAnswered(Detailed({}), "r.json", PackagesQuery::kChanged), "");
  EXPECT_EQ(WhyNotAnswered(Brief("a"), "r.json", PackagesQuery::kChanged), "");
}

}  // namespace
}  // namespace tessary::report_tool
