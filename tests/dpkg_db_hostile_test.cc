// A damaged, truncated or hostile dpkg database: each parser and ReadRootDb
// give one short line saying what is wrong, or skip the one package it is
// about, and never follow a link, block on a FIFO or name a wrong owner.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report_tool/dpkg_db.h"
#include "report_tool/dpkg_root.h"
#include "test_util.h"

namespace tessary::report_tool {
namespace {

namespace fs = std::filesystem;
using tessary::testing::TempDir;
using tessary::testing::WriteFile;

const std::string kTenMiB(size_t{10} << 20, 'a');
// How a message shows the start of a long value.
const std::string kShownA = "\"" + std::string(48, 'a') + "\"...";

std::string Paragraph(const std::string& name, const std::string& version = "1.0",
                      const std::string& status = "install ok installed") {
  return "Package: " + name + "\nStatus: " + status + "\nArchitecture: amd64\nVersion: " +
         version + "\n";
}

// `s`, or its start and its size when it is too long to show in a failure:
// a message that holds a line of 10 MiB is wrong however it is compared.
std::string Short(const std::string& s) {
  if (s.size() <= 1000) return s;
  return s.substr(0, 1000) + "... (" + std::to_string(s.size()) + " bytes)";
}

// The packages' info names, as a failure can show them.
std::vector<std::string> Names(const std::vector<DebPackage>& packages) {
  std::vector<std::string> names;
  for (const DebPackage& p : packages) names.push_back(Short(p.InfoName()));
  return names;
}

Skips Short(const Skips& skips) {
  Skips shown;
  for (const std::string& skip : skips) shown.push_back(Short(skip));
  return shown;
}

TEST(DpkgHostileTest, StatusGivesOneLineOrSkipsThePackage) {
  std::string many;
  for (int i = 0; i < 200000; ++i) many += Paragraph("p" + std::to_string(i)) + "\n";
  const struct {
    const char* what;
    std::string text;
    std::string err;  // empty when it parses
    std::vector<std::string> kept;
    Skips skips;
  } cases[] = {
      {"a description of 10 MiB", Paragraph("hello") + "Description: " + kTenMiB + "\n", "",
       {"hello"}, {}},
      {"a continuation line of 10 MiB",
       Paragraph("hello") + "Description: x\n " + kTenMiB + "\n", "", {"hello"}, {}},
      {"a name of 10 MiB", Paragraph(kTenMiB) + "\n" + Paragraph("hello"), "", {"hello"},
       {"status line 1: package " + kShownA + ": package name " + kShownA + " is not one"}},
      {"a name longer than a file's", Paragraph(std::string(257, 'a')), "", {},
       {"status line 1: package " + kShownA + ": package name " + kShownA + " is not one"}},
      {"a version of 10 MiB", Paragraph("hello", kTenMiB), "", {},
       {"status line 1: package \"hello\": version " + kShownA + " is not one"}},
      {"a status of 10 MiB", Paragraph("hello", "1.0", kTenMiB), "", {},
       {"status line 1: package \"hello\": status " + kShownA + " is not one"}},
      {"a name with control bytes", Paragraph("he\x1bllo") + "\n" + Paragraph("hello"), "",
       {"hello"},
       {"status line 1: package \"he\\x1bllo\": package name \"he\\x1bllo\" is not one"}},
      {"a version with a control byte", Paragraph("hello", "1\a"), "", {},
       {"status line 1: package \"hello\": version \"1\\a\" is not one"}},
      {"a field name with a control byte", "Pack\x01age: hello\n",
       "line 1: not a field name: not a dpkg status file", {}, {}},
      {"a package given twice", Paragraph("hello") + "\n" + Paragraph("hello", "2.0"), "",
       {"hello"}, {"status line 6: package \"hello\": given twice"}},
      {"a conffile without a sum",
       Paragraph("hello") + "Conffiles:\n /etc/hello.conf newconffile\n /etc/x nothex\n", "", {},
       {"status line 1: package \"hello\": conffile line \" /etc/x nothex\" is not one"}},
      {"a conffile that climbs",
       Paragraph("hello") + "Conffiles:\n /etc/../shadow 0123456789abcdef0123456789abcdef\n", "",
       {},
       {"status line 1: package \"hello\": conffile line \" /etc/../shadow "
        "0123456789abcdef0123456789abcdef\" is not one"}},
      {"JSON", "{\n  \"Package\": \"hello\"\n}\n", "line 1: not a field: not a dpkg status file",
       {}, {}},
      {"an ELF binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16),
       "a NUL byte at offset 7: not a dpkg status file", {}, {}},
      {"a PNG image", "\x89PNG\r\n\x1a\n", "line 1: not a field: not a dpkg status file", {}, {}},
      {"empty", "", "no paragraph with a Package field: not a dpkg status file", {}, {}},
      {"only comments", "# a comment\n#\n\n# another\n",
       "no paragraph with a Package field: not a dpkg status file", {}, {}},
      {"a NUL byte in a value", Paragraph("hello") + std::string("Source: a\0b\n", 12),
       "a NUL byte at offset 86: not a dpkg status file", {}, {}},
      {"cut in a field name", Paragraph("hello") + "\nPackage: world\nStat",
       "line 7: not a field: not a dpkg status file", {}, {}},
      {"cut in the status", Paragraph("hello") + "\nPackage: world\nStatus: install ok inst", "",
       {"hello"}, {"status line 6: package \"world\": status \"install ok inst\" is not one"}},
      {"cut after the name", Paragraph("hello") + "\nPackage: world\n", "", {"hello"},
       {"status line 6: package \"world\": status \"\" is not one"}},
  };
  for (const auto& c : cases) {
    std::vector<DebPackage> packages;
    Skips skips;
    std::string err;
    EXPECT_EQ(ParseStatus(c.text, &packages, &skips, &err), c.err.empty()) << c.what;
    EXPECT_EQ(Short(err), c.err) << c.what;
    if (c.err.empty()) {
      EXPECT_EQ(Names(packages), c.kept) << c.what;
      EXPECT_EQ(Short(skips), c.skips) << c.what;
    }
  }
  // As many packages as a status file of 10 MiB holds, each once.
  std::vector<DebPackage> packages;
  Skips skips;
  std::string err;
  ASSERT_TRUE(ParseStatus(many, &packages, &skips, &err)) << err;
  EXPECT_EQ(packages.size(), 200000u);
  EXPECT_EQ(packages.back().name, "p199999");
  EXPECT_TRUE(skips.empty());
}

TEST(DpkgHostileTest, ListsMd5sumsAndDiversionsGiveOneLine) {
  const std::string long_bad = "/" + kTenMiB + "/..";
  const std::string shown_bad = "\"/" + std::string(47, 'a') + "\"...";
  const struct {
    const char* what;
    std::string text;
    std::string err;  // empty when it parses
  } lists[] = {
      {"a name of 10 MiB", "/.\n/usr/" + kTenMiB + "\n", ""},
      {"control bytes in a name", "/.\n/usr/bin/he\x1bllo\t\r\n", ""},
      {"..", "/.\n/usr/../etc/shadow\n",
       "line 2: \"/usr/../etc/shadow\" is not an absolute path of plain names"},
      {"a line of 10 MiB that climbs", "/.\n" + long_bad + "\n",
       "line 2: " + shown_bad + " is not an absolute path of plain names"},
      {".", "/usr/./bin\n", "line 1: \"/usr/./bin\" is not an absolute path of plain names"},
      {"an empty name", "/usr//bin\n",
       "line 1: \"/usr//bin\" is not an absolute path of plain names"},
      {"relative", "usr/bin\n", "line 1: \"usr/bin\" is not an absolute path of plain names"},
      {"an empty line", "/.\n\n/usr\n", "line 2: \"\" is not an absolute path of plain names"},
      {"a NUL byte", std::string("/usr/b\0n\n", 9),
       "line 1: \"/usr/b\\x00n\" is not an absolute path of plain names"},
  };
  for (const auto& c : lists) {
    std::vector<std::string> paths;
    std::string err;
    EXPECT_EQ(ParseList(c.text, &paths, &err), c.err.empty()) << c.what;
    EXPECT_EQ(Short(err), c.err) << c.what;
  }

  const std::string sum = "0123456789abcdef0123456789abcdef  ";
  const struct {
    const char* what;
    std::string text;
    std::string err;
  } sums[] = {
      {"a path of 10 MiB", sum + "usr/" + kTenMiB + "\n", ""},
      {"a line of 10 MiB that climbs", sum + long_bad.substr(1) + "\n",
       "line 1: \"" + std::string(48, 'a') + "\"... is not a relative path of plain names"},
      {"..", sum + "usr/../etc/shadow\n",
       "line 1: \"usr/../etc/shadow\" is not a relative path of plain names"},
      {"a short sum", "0123456789abcdef  usr/bin/x\n", "line 1: not of the form \"MD5  PATH\""},
      {"a sum of other digits", "0123456789abcdef0123456789abcdeg  usr/bin/x\n",
       "line 1: the sum is not 32 hex digits"},
      {"a line of 10 MiB without a sum", kTenMiB + "\n", "line 1: not of the form \"MD5  PATH\""},
      {"an empty line", sum + "usr/bin/x\n\n", "line 2: not of the form \"MD5  PATH\""},
      {"a NUL byte", sum + std::string("usr/b\0n\n", 7),
       "line 1: \"usr/b\\x00n\" is not a relative path of plain names"},
  };
  for (const auto& c : sums) {
    std::vector<Md5Sum> parsed;
    std::string err;
    EXPECT_EQ(ParseMd5sums(c.text, &parsed, &err), c.err.empty()) << c.what;
    EXPECT_EQ(Short(err), c.err) << c.what;
  }

  const struct {
    const char* what;
    std::string text;
    std::string err;
  } diversions[] = {
      {"a path of 10 MiB", "/bin/sh\n/usr/" + kTenMiB + "\ndash\n", ""},
      {"two lines", "/bin/sh\n/bin/sh.distrib\n", "2 lines, not three for each diversion"},
      {"a line of 10 MiB that climbs", long_bad + "\n/bin/sh.distrib\n:\n",
       "line 1: " + shown_bad + " is not an absolute path of plain names"},
      {"..", "/bin/sh\n/bin/../sh.distrib\n:\n",
       "line 2: \"/bin/../sh.distrib\" is not an absolute path of plain names"},
      {"a package with a control byte", "/bin/sh\n/bin/sh.distrib\nda\x1bsh\n",
       "line 3: \"da\\x1bsh\" is not a package name"},
      {"a package of 10 MiB", "/bin/sh\n/bin/sh.distrib\n" + kTenMiB + "\n",
       "line 3: " + kShownA + " is not a package name"},
  };
  for (const auto& c : diversions) {
    std::vector<Diversion> parsed;
    std::string err;
    EXPECT_EQ(ParseDiversions(c.text, &parsed, &err), c.err.empty()) << c.what;
    EXPECT_EQ(Short(err), c.err) << c.what;
  }
}

// A root with the database of two packages, hello (in /bin, through the
// merged /usr's link) and world, and a file outside it that no link from
// it may reach.
struct Root {
  TempDir dir;
  std::string root = dir.Sub("root");
  std::string dpkg = root + "/var/lib/dpkg";
  std::string secret = dir.Sub("shadow");

  Root() {
    WriteFile(dpkg + "/status", Paragraph("hello") + "\n" + Paragraph("world", "2.0"));
    WriteFile(dpkg + "/info/hello.list", "/.\n/bin\n/bin/hello\n");
    WriteFile(dpkg + "/info/world.list", "/.\n/usr\n/usr/bin\n/usr/bin/world\n");
    WriteFile(root + "/usr/bin/hello", "");
    fs::create_symlink("usr/bin", root + "/bin");
    WriteFile(secret, "/.\n/usr/bin/world\n");
  }
};

void MakeFifo(const std::string& path) {
  fs::remove_all(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

void MakeDir(const std::string& path) {
  fs::remove_all(path);
  fs::create_directory(path);
}

void MakeLink(const std::string& target, const std::string& path) {
  fs::remove_all(path);
  fs::create_symlink(target, path);
}

std::string Rooted(std::string text, const Root& r) {
  for (size_t at; (at = text.find("ROOT")) != std::string::npos;) text.replace(at, 4, r.root);
  return text;
}

TEST(DpkgHostileTest, ReadRootDbRefusesOrSkipsAndFollowsNoLink) {
  const struct {
    const char* what;
    std::function<void(const Root&)> damage;
    std::string err;  // empty when it reads
    Skips skips;
    std::vector<std::string> kept;
  } cases[] = {
      {"as made", [](const Root&) {}, "", {}, {"hello", "world"}},
      {"no status file", [](const Root& r) { fs::remove(r.dpkg + "/status"); },
       "ROOT/var/lib/dpkg/status: not there: no dpkg database in ROOT", {}, {}},
      {"a FIFO for the status file", [](const Root& r) { MakeFifo(r.dpkg + "/status"); },
       "ROOT/var/lib/dpkg/status: not a regular file", {}, {}},
      {"a directory for the status file", [](const Root& r) { MakeDir(r.dpkg + "/status"); },
       "ROOT/var/lib/dpkg/status: not a regular file", {}, {}},
      {"a status file that is a link out",
       [](const Root& r) { MakeLink(r.secret, r.dpkg + "/status"); },
       "ROOT/var/lib/dpkg/status: a symbolic link, which is not followed", {}, {}},
      {"var/lib/dpkg a link out of the root",
       [](const Root& r) {
         fs::rename(r.dpkg, r.dir.Sub("dpkg"));
         fs::create_symlink(r.dir.Sub("dpkg"), r.dpkg);
       },
       "ROOT/var/lib/dpkg: a symbolic link, which is not followed", {}, {}},
      {"var a link inside the root",
       [](const Root& r) {
         fs::rename(r.root + "/var", r.root + "/usr/var");
         fs::create_symlink("usr/var", r.root + "/var");
       },
       "ROOT/var: a symbolic link, which is not followed", {}, {}},
      {"var/lib/dpkg a file",
       [](const Root& r) {
         fs::remove_all(r.dpkg);
         WriteFile(r.dpkg, "");
       },
       "open ROOT/var/lib/dpkg/status: not a directory", {}, {}},
      {"a status file of JSON",
       [](const Root& r) { WriteFile(r.dpkg + "/status", "{\n  \"Package\": \"hello\"\n}\n"); },
       "ROOT/var/lib/dpkg/status: line 1: not a field: not a dpkg status file", {}, {}},
      {"a status file of JSON on one line",
       [](const Root& r) { WriteFile(r.dpkg + "/status", "{\"Package\": \"hello\"}\n"); },
       "ROOT/var/lib/dpkg/status: no paragraph with a Package field: not a dpkg status file", {},
       {}},
      {"an empty status file", [](const Root& r) { WriteFile(r.dpkg + "/status", ""); },
       "ROOT/var/lib/dpkg/status: no paragraph with a Package field: not a dpkg status file", {},
       {}},
      {"info a link out of the root",
       [](const Root& r) {
         fs::rename(r.dpkg + "/info", r.dir.Sub("info"));
         fs::create_symlink(r.dir.Sub("info"), r.dpkg + "/info");
       },
       "ROOT/var/lib/dpkg/info: a symbolic link, which is not followed", {}, {}},
      {"info a file",
       [](const Root& r) {
         fs::remove_all(r.dpkg + "/info");
         WriteFile(r.dpkg + "/info", "");
       },
       "open ROOT/var/lib/dpkg/info: not a directory", {}, {}},
      {"a FIFO for the diversions", [](const Root& r) { MakeFifo(r.dpkg + "/diversions"); },
       "ROOT/var/lib/dpkg/diversions: not a regular file", {}, {}},
      {"diversions of two lines",
       [](const Root& r) { WriteFile(r.dpkg + "/diversions", "/bin/hello\n/bin/hello.real\n"); },
       "ROOT/var/lib/dpkg/diversions: 2 lines, not three for each diversion", {}, {}},
      {"a missing list", [](const Root& r) { fs::remove(r.dpkg + "/info/world.list"); }, "",
       {"package world 2.0: no file list ROOT/var/lib/dpkg/info/world.list"}, {"hello"}},
      {"a list that is a link out of the root",
       [](const Root& r) { MakeLink(r.secret, r.dpkg + "/info/world.list"); }, "",
       {"package world 2.0: ROOT/var/lib/dpkg/info/world.list: a symbolic link, which is not "
        "followed"},
       {"hello"}},
      {"a list that is a link inside the root",
       [](const Root& r) { MakeLink("hello.list", r.dpkg + "/info/world.list"); }, "",
       {"package world 2.0: ROOT/var/lib/dpkg/info/world.list: a symbolic link, which is not "
        "followed"},
       {"hello"}},
      {"a FIFO for a list", [](const Root& r) { MakeFifo(r.dpkg + "/info/world.list"); }, "",
       {"package world 2.0: ROOT/var/lib/dpkg/info/world.list: not a regular file"}, {"hello"}},
      {"a directory for a list", [](const Root& r) { MakeDir(r.dpkg + "/info/world.list"); }, "",
       {"package world 2.0: ROOT/var/lib/dpkg/info/world.list: not a regular file"}, {"hello"}},
      {"a list naming ..",
       [](const Root& r) {
         WriteFile(r.dpkg + "/info/world.list", "/.\n/usr/bin/world\n/usr/../etc/shadow\n");
       },
       "",
       {"package world 2.0: ROOT/var/lib/dpkg/info/world.list: line 3: \"/usr/../etc/shadow\" is "
        "not an absolute path of plain names"},
       {"hello"}},
      {"sums that are a link out of the root",
       [](const Root& r) { MakeLink(r.secret, r.dpkg + "/info/world.md5sums"); }, "",
       {"package world 2.0: its sums are not used: ROOT/var/lib/dpkg/info/world.md5sums: a "
        "symbolic link, which is not followed"},
       {"hello", "world"}},
      {"a FIFO for the sums", [](const Root& r) { MakeFifo(r.dpkg + "/info/world.md5sums"); }, "",
       {"package world 2.0: its sums are not used: ROOT/var/lib/dpkg/info/world.md5sums: not a "
        "regular file"},
       {"hello", "world"}},
  };
  for (const auto& c : cases) {
    const Root r;
    c.damage(r);
    std::unique_ptr<PackageDb> db;
    OsRelease os;
    Skips skips;
    std::string err;
    const bool ok = ReadRootDb(r.root, &db, &os, &skips, &err);
    EXPECT_EQ(ok, c.err.empty()) << c.what;
    EXPECT_EQ(err, Rooted(c.err, r)) << c.what;
    if (!ok) continue;
    Skips want;
    for (const std::string& skip : c.skips) want.push_back(Rooted(skip, r));
    EXPECT_EQ(skips, want) << c.what;
    EXPECT_EQ(Names(db->packages()), c.kept) << c.what;
    // A package left out owns nothing, and nothing it did not list.
    const std::vector<uint32_t> hello{0}, world{1};
    EXPECT_EQ(db->Owners("/usr/bin/hello"), hello) << c.what;
    EXPECT_EQ(db->Owners("/bin/world"), c.kept.size() == 2 ? world : std::vector<uint32_t>{})
        << c.what;
    EXPECT_TRUE(db->Owners("/etc/shadow").empty()) << c.what;
  }
}

TEST(DpkgHostileTest, OsReleaseIsReadInTheRootOnly) {
  const struct {
    const char* what;
    std::function<void(const Root&)> make;
    std::string id;
  } cases[] = {
      {"Debian's relative link",
       [](const Root& r) { MakeLink("../usr/lib/os-release", r.root + "/etc/os-release"); },
       "debian"},
      {"an absolute link, read as the root's own",
       [](const Root& r) {
         WriteFile(r.root + "/opt/os-release", "ID=custom\n");
         MakeLink("/opt/os-release", r.root + "/etc/os-release");
       },
       "custom"},
      {"a link that climbs out, held in the root",
       [](const Root& r) {
         WriteFile(r.dir.Sub("os-release"), "ID=outside\n");
         MakeLink("../../../../../../../../os-release", r.root + "/etc/os-release");
       },
       "debian"},
      {"a link to a file outside the root",
       [](const Root& r) {
         WriteFile(r.dir.Sub("os-release"), "ID=outside\n");
         MakeLink(r.dir.Sub("os-release"), r.root + "/etc/os-release");
       },
       "debian"},
      {"a FIFO", [](const Root& r) { MakeFifo(r.root + "/etc/os-release"); }, "debian"},
      {"a link to a FIFO",
       [](const Root& r) {
         MakeFifo(r.root + "/etc/fifo");
         MakeLink("fifo", r.root + "/etc/os-release");
       },
       "debian"},
      {"a directory", [](const Root& r) { MakeDir(r.root + "/etc/os-release"); }, "debian"},
  };
  for (const auto& c : cases) {
    const Root r;
    fs::create_directories(r.root + "/etc");
    WriteFile(r.root + "/usr/lib/os-release", "ID=debian\nVERSION_ID=\"12\"\n");
    c.make(r);
    std::unique_ptr<PackageDb> db;
    OsRelease os;
    Skips skips;
    std::string err;
    ASSERT_TRUE(ReadRootDb(r.root, &db, &os, &skips, &err)) << c.what << ": " << err;
    EXPECT_EQ(os.id, c.id) << c.what;
  }
}

}  // namespace
}  // namespace tessary::report_tool
