#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "report_tool/dpkg_db.h"
#include "report_tool/dpkg_root.h"
#include "report_tool/package_place.h"

namespace tessary::report_tool {
namespace {

namespace fs = std::filesystem;

constexpr char kStatus[] =
    "Package: coreutils\n"
    "Status: install ok installed\n"
    "Architecture: amd64\n"
    "Version: 9.1-1\n"
    "Description: GNU core utilities\n"
    " with a continuation line\n"
    "\n"
    "Package: dash\n"
    "Status: install ok installed\n"
    "Architecture: amd64\n"
    "Version: 0.5.12-2\n"
    "Conffiles:\n"
    " /etc/dash.conf 0123456789abcdef0123456789abcdef\n"
    " /etc/old.conf 00000000000000000000000000000000 obsolete\n"
    "\n"
    "Package: gone\n"
    "Status: purge ok not-installed\n"
    "\n"
    "Package: libc6\n"
    "Status: install ok installed\n"
    "Multi-Arch: same\n"
    "Architecture: i386\n"
    "Version: 2.36-9+deb12u4\n"
    "\n"
    "Package: Bad_Name\n"
    "Status: install ok installed\n"
    "Architecture: amd64\n"
    "Version: 1\n";

TEST(DpkgStatusTest, TakesPackagesWithFilesAndSkipsMalformedOnes) {
  std::vector<DebPackage> packages;
  Skips skips;
  std::string err;
  ASSERT_TRUE(ParseStatus(kStatus, &packages, &skips, &err)) << err;
  ASSERT_EQ(packages.size(), 3u);
  EXPECT_EQ(packages[0].name, "coreutils");
  EXPECT_EQ(packages[0].InfoName(), "coreutils");
  EXPECT_EQ(packages[1].conffiles, (std::vector<std::pair<std::string, std::string>>{
                                       {"/etc/dash.conf", "0123456789abcdef0123456789abcdef"}}));
  EXPECT_EQ(packages[2].InfoName(), "libc6:i386");
  EXPECT_EQ(packages[2].version, "2.36-9+deb12u4");
  EXPECT_EQ(skips, (Skips{"status line 25: package \"Bad_Name\": package name \"Bad_Name\" "
                          "is not one"}));
}

TEST(DpkgStatusTest, RefusesTextOfAnotherForm) {
  const struct {
    std::string text;
    std::string err;
  } cases[] = {
      {"{\n  \"Package\": \"x\"\n}\n", "line 1: not a field: not a dpkg status file"},
      {"Package: x\nA field: y\n", "line 2: not a field name: not a dpkg status file"},
      {"just words\n", "line 1: not a field: not a dpkg status file"},
      {" Package: x\n", "line 1: a continuation line outside a paragraph"},
      {std::string("Package: a\0b\n", 13), "a NUL byte at offset 10: not a dpkg status file"},
      {"", "no paragraph with a Package field: not a dpkg status file"},
      {"# only a comment\n\n", "no paragraph with a Package field: not a dpkg status file"},
  };
  for (const auto& c : cases) {
    std::vector<DebPackage> packages;
    Skips skips;
    std::string err;
    EXPECT_FALSE(ParseStatus(c.text, &packages, &skips, &err)) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
  }
}

TEST(DpkgListTest, TakesAbsolutePlainPathsOnly) {
  std::vector<std::string> paths;
  std::string err;
  ASSERT_TRUE(ParseList("/.\n/usr\n/usr/bin/ls\n", &paths, &err)) << err;
  EXPECT_EQ(paths, (std::vector<std::string>{"/usr", "/usr/bin/ls"}));
  for (const char* bad : {"/usr/../etc/shadow\n", "usr/bin/ls\n", "/usr//ls\n", "/usr/./x\n",
                          "/a\n\n/b\n", "/usr/bin/\n"}) {
    paths.clear();
    EXPECT_FALSE(ParseList(bad, &paths, &err)) << bad;
  }
}

TEST(DpkgMd5sumsTest, ReadsSumsOfRelativePaths) {
  std::vector<Md5Sum> sums;
  std::string err;
  ASSERT_TRUE(ParseMd5sums("D41D8CD98F00B204E9800998ECF8427E  usr/bin/true\n", &sums, &err)) << err;
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].path, "/usr/bin/true");
  EXPECT_EQ(sums[0].md5[0], 0xd4);
  for (const char* bad : {"d41d8cd98f00b204e9800998ecf8427  usr/bin/true\n",
                          "d41d8cd98f00b204e9800998ecf8427e usr/bin/true\n",
                          "d41d8cd98f00b204e9800998ecf8427e  usr/../x\n"}) {
    EXPECT_FALSE(ParseMd5sums(bad, &sums, &err)) << bad;
  }
}

struct Db {
  std::unique_ptr<PackageDb> db;
  uint32_t Index(const std::string& name) const {
    for (uint32_t i = 0; i < db->packages().size(); ++i) {
      if (db->packages()[i].InfoName() == name) return i;
    }
    return ~0u;
  }
};

Db MakeDb() {
  std::vector<DebPackage> packages;
  Skips skips;
  std::string err;
  EXPECT_TRUE(ParseStatus(kStatus, &packages, &skips, &err)) << err;
  std::vector<std::vector<std::string>> lists = {
      {"/bin/ls", "/usr/bin/sort", "/usr/share/doc"},  // coreutils
      {"/bin/sh", "/usr/bin/dash", "/etc/dash.conf"},  // dash
      {"/usr/lib/i386-linux-gnu/libc.so.6", "/usr/share/doc"},
  };
  std::vector<std::vector<Md5Sum>> sums(3);
  EXPECT_TRUE(ParseMd5sums("00000000000000000000000000000001  bin/ls\n", &sums[0], &err));
  const std::vector<Diversion> diversions = {{"/usr/bin/sort", "/usr/bin/sort.distrib", "dash"},
                                             {"/bin/sh", "/bin/sh.local", ""}};
  UsrLinks links{{{"bin", "/usr/bin"}, {"lib", "/usr/lib"}}};
  return Db{std::make_unique<PackageDb>(std::move(packages), lists, sums, diversions, links)};
}

TEST(PackageDbTest, OwnersThroughMergedUsrAndDiversions) {
  const Db d = MakeDb();
  const uint32_t core = d.Index("coreutils"), dash = d.Index("dash"), libc = d.Index("libc6:i386");
  const struct {
    const char* path;
    std::vector<uint32_t> owners;
  } cases[] = {
      {"/usr/bin/ls", {core}},
      {"/bin/ls", {core}},
      {"/usr/share/doc", {core, libc}},
      {"/lib/i386-linux-gnu/libc.so.6", {libc}},
      // Diverted by dash: coreutils' file is moved aside.
      {"/usr/bin/sort", {}},
      {"/bin/sort.distrib", {core}},
      // A local diversion moves every package's file.
      {"/usr/bin/sh", {}},
      {"/usr/bin/sh.local", {dash}},
      {"/usr/bin/unknown", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(d.db->Owners(c.path), c.owners) << c.path;
}

TEST(PackageDbTest, RecordsSumsAndConffilesUnderTheInstalledPath) {
  const Db d = MakeDb();
  const uint32_t core = d.Index("coreutils"), dash = d.Index("dash");
  using Kind = PackageDb::Recorded::Kind;
  EXPECT_EQ(d.db->Sum(core, "/usr/bin/ls").kind, Kind::kSum);
  EXPECT_EQ(d.db->Sum(core, "/usr/bin/ls").md5[15], 1);
  EXPECT_EQ(d.db->Sum(dash, "/usr/bin/ls").kind, Kind::kNoSum);
  EXPECT_EQ(d.db->Sum(core, "/usr/bin/sort.distrib").kind, Kind::kNoSum);
  EXPECT_EQ(d.db->Sum(dash, "/etc/dash.conf").kind, Kind::kConffile);
  EXPECT_EQ(d.db->Sum(dash, "/etc/dash.conf").md5[0], 0x01);
}

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(ReadRootDbTest, ReadsARootWithMergedUsrAndLinkedOsRelease) {
  const fs::path root = fs::path(::testing::TempDir()) / "dpkg_root";
  fs::remove_all(root);
  const fs::path dpkg = root / "var/lib/dpkg";
  Write(dpkg / "status", kStatus);
  Write(dpkg / "info/coreutils.list", "/.\n/bin/ls\n");
  Write(dpkg / "info/coreutils.md5sums", "d41d8cd98f00b204e9800998ecf8427e  bin/ls\n");
  Write(dpkg / "info/libc6:i386.list", "/.\n/lib/libc.so.6\n");
  Write(dpkg / "info/libc6:i386.md5sums", "not a sum\n");
  Write(root / "usr/lib/os-release", "PRETTY_NAME=\"Debian 12\"\nID=debian\nVERSION_ID=\"12\"\n");
  fs::create_directories(root / "etc");
  fs::create_symlink("../usr/lib/os-release", root / "etc/os-release");
  fs::create_symlink("usr/bin", root / "bin");
  fs::create_symlink("/usr/lib", root / "lib");
  std::unique_ptr<PackageDb> db;
  OsRelease os;
  Skips skips;
  std::string err;
  ASSERT_TRUE(ReadRootDb(root.string(), &db, &os, &skips, &err)) << err;
  EXPECT_EQ(os.id, "debian");
  EXPECT_EQ(os.version_id, "12");
  const std::string info = (root / "var/lib/dpkg/info/").string();
  EXPECT_EQ(skips, (Skips{"status line 25: package \"Bad_Name\": package name \"Bad_Name\" "
                          "is not one",
                          "package dash 0.5.12-2: no file list " + info + "dash.list",
                          "package libc6:i386 2.36-9+deb12u4: its sums are not used: " + info +
                              "libc6:i386.md5sums: line 1: not of the form \"MD5  PATH\""}));
  ASSERT_EQ(db->packages().size(), 2u);
  EXPECT_EQ(db->Owners("/usr/bin/ls"), std::vector<uint32_t>{0});
  EXPECT_EQ(db->Owners("/usr/lib/libc.so.6"), std::vector<uint32_t>{1});
  EXPECT_EQ(db->Sum(0, "/usr/bin/ls").kind, PackageDb::Recorded::Kind::kSum);
  EXPECT_EQ(db->Sum(1, "/lib/libc.so.6").kind, PackageDb::Recorded::Kind::kNoSum);
}

TEST(PlaceReportTest, JoinsUnderAndRefusesWhatCannotBePlaced) {
  const Db d = MakeDb();
  Report r;
  r.kind = Report::Kind::kDetailed;
  r.ids.resize(2);
  r.paths = "bin/lssort";
  r.path_ends = {6, 10};
  Placed placed;
  std::string err;
  ASSERT_TRUE(PlaceReport(r, *d.db, "/usr/", &placed, &err)) << err;
  EXPECT_EQ(placed.paths, (std::vector<std::string>{"/usr/bin/ls", "/usr/sort"}));
  EXPECT_EQ(*placed.owners[0], std::vector<uint32_t>{d.Index("coreutils")});
  EXPECT_TRUE(placed.owners[1]->empty());
  ASSERT_TRUE(PlaceReport(r, *d.db, "/", &placed, &err)) << err;
  EXPECT_EQ(placed.paths[0], "/bin/ls");
  EXPECT_EQ(*placed.owners[0], std::vector<uint32_t>{d.Index("coreutils")});
  r.ids.resize(1);
  r.paths = ".";
  r.path_ends = {1};
  ASSERT_TRUE(PlaceReport(r, *d.db, "/bin/ls", &placed, &err)) << err;
  EXPECT_EQ(placed.paths, std::vector<std::string>{"/bin/ls"});
  for (const char* under : {"usr", "", "/usr/../etc", "/usr//bin", "/./usr"}) {
    EXPECT_FALSE(PlaceReport(r, *d.db, under, &placed, &err)) << under;
  }
  r.kind = Report::Kind::kBrief;
  EXPECT_FALSE(PlaceReport(r, *d.db, "/", &placed, &err));
}

}  // namespace
}  // namespace tessary::report_tool
