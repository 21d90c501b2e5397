// End-to-end runs of tessary-report packages over a small root file system
// the test makes, with a dpkg database, and reports tessary made of it:
// standard output, standard error and the exit status, exactly.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace tessary::testing {
namespace {

// A merged /usr (bin and lib are links into usr) where coreutils lists ls
// under /bin and true under /usr/bin, wrapper diverts divpkg's
// /usr/bin/tool to /usr/bin/tool.orig, fw's firmware is a conffile, zlib1g
// has no md5sums and /usr/local/bin/dropped is no package's. true and the
// firmware are changed after their sums are taken. Reports of the whole
// root in all/, of its usr in usr/, both made with -digests, and of the
// root without them in plain/ and brief in brief/.
class PackagesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    Put("etc/fw/blob.bin", "firmware 1");
    Put("usr/bin/ls", kElf + "ls");
    Put("usr/bin/tool", kElf + "wrapper");
    Put("usr/bin/tool.orig", kElf + "tool");
    Put("usr/bin/true", kElf + "true");
    Put("usr/lib/x86_64-linux-gnu/libz.so.1", kElf + "zlib");
    Put("usr/local/bin/dropped", kElf + "dropped");
    ASSERT_EQ(::symlink("usr/bin", Root("bin").c_str()), 0);
    ASSERT_EQ(::symlink("usr/lib", Root("lib").c_str()), 0);
    Put("var/lib/dpkg/status",
        "Package: coreutils\nStatus: install ok installed\nArchitecture: amd64\n"
        "Version: 9.1-1\n\n"
        "Package: fw\nStatus: install ok installed\nArchitecture: all\nVersion: 20230210-5\n"
        "Conffiles:\n /etc/fw/blob.bin " + Md5("etc/fw/blob.bin") + "\n\n"
        "Package: wrapper\nStatus: install ok installed\nArchitecture: all\nVersion: 3\n\n"
        "Package: divpkg\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1.0\n\n"
        "Package: zlib1g\nStatus: install ok installed\nMulti-Arch: same\n"
        "Architecture: amd64\nVersion: 1:1.2.13.dfsg-1\n");
    Info("coreutils", "/.\n/bin\n/bin/ls\n/usr\n/usr/bin\n/usr/bin/true\n",
         Md5("usr/bin/ls") + "  bin/ls\n" + Md5("usr/bin/true") + "  usr/bin/true\n");
    Info("fw", "/.\n/etc\n/etc/fw\n/etc/fw/blob.bin\n", "");
    Info("wrapper", "/.\n/usr\n/usr/bin\n/usr/bin/tool\n", Md5("usr/bin/tool") + "  usr/bin/tool\n");
    Info("divpkg", "/.\n/usr\n/usr/bin\n/usr/bin/tool\n",
         Md5("usr/bin/tool.orig") + "  usr/bin/tool\n");
    Info("zlib1g:amd64", "/.\n/lib\n/lib/x86_64-linux-gnu\n/lib/x86_64-linux-gnu/libz.so.1\n", "");
    Put("var/lib/dpkg/diversions", "/usr/bin/tool\n/usr/bin/tool.orig\nwrapper\n");
    old_true_ = Md5("usr/bin/true");
    old_blob_ = Md5("etc/fw/blob.bin");
    Put("usr/bin/true", kElf + "true, changed");
    Put("etc/fw/blob.bin", "firmware 2");
    Scan("root", "all", {"-brief=false", "-digests"});
    Scan("root/usr", "usr", {"-brief=false", "-digests"});
    Scan("root", "plain", {"-brief=false"});
    Scan("root", "brief", {});
  }

  std::string Root(const std::string& rel) const { return dir_.Sub("root/" + rel); }
  void Put(const std::string& rel, const std::string& bytes) { WriteFile(Root(rel), bytes); }
  // What md5sum gives for the file.
  std::string Md5(const std::string& rel) const { return DigestsOf(Root(rel)).md5; }
  void Info(const std::string& name, const std::string& list, const std::string& md5sums) {
    Put("var/lib/dpkg/info/" + name + ".list", list);
    if (!md5sums.empty()) Put("var/lib/dpkg/info/" + name + ".md5sums", md5sums);
  }

  void Scan(const std::string& tree, const std::string& out,
            const std::vector<std::string>& options) {
    std::vector<std::string> argv = {TessaryBinary(), "-path", tree, "-out_path", out};
    argv.insert(argv.end(), options.begin(), options.end());
    const RunResult r = testing::Run(argv, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }

  RunResult Report(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TessaryReportBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::Run(argv, dir_.path());
  }
  // packages in the test's root.
  RunResult Packages(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"packages", "--root", Root("")};
    argv.insert(argv.end(), args.begin(), args.end());
    return Report(argv);
  }

  TempDir dir_;
  std::string old_true_, old_blob_;  // the sums the database has
};

TEST_F(PackagesE2E, EachAnswer) {
  const std::string usr_lines =
      "/usr/bin/ls\tcoreutils\t9.1-1\tamd64\n"
      "/usr/bin/tool\twrapper\t3\tall\n"
      "/usr/bin/tool.orig\tdivpkg\t1.0\tamd64\n"
      "/usr/bin/true\tcoreutils\t9.1-1\tamd64\n"
      "/usr/lib/x86_64-linux-gnu/libz.so.1\tzlib1g\t1:1.2.13.dfsg-1\tamd64\n"
      "/usr/local/bin/dropped\t-\t-\t-\n";
  const std::string notes =
      "tessary-report: 1 conffile differs from its package's MD5 sum and is not listed: a "
      "conffile is the administrator's to change (--json lists them)\n"
      "tessary-report: 1 binary has no MD5 sum from its package and was not checked\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"all/about_binary.json"}, 0, "/etc/fw/blob.bin\tfw\t20230210-5\tall\n" + usr_lines, ""},
      {{"--under", "/usr", "usr/about_binary.json"}, 0, usr_lines, ""},
      {{"--under=/usr/", "usr/about_binary.json"}, 0, usr_lines, ""},
      {{"plain/about_binary.json", "--unowned"}, 1, "/usr/local/bin/dropped\t-\t-\t-\n", ""},
      {{"--changed", "all/about_binary.json"}, 1, "/usr/bin/true\tcoreutils\t9.1-1\tamd64\n",
       notes},
      {{"--changed", "--under", "/usr", "usr/about_binary.json"}, 1,
       "/usr/bin/true\tcoreutils\t9.1-1\tamd64\n",
       "tessary-report: 1 binary has no MD5 sum from its package and was not checked\n"},
      {{"--unowned", "--json", "all/about_binary.json"}, 1,
       "{\n  \"unowned\": [\n    {\n      \"path\": \"/usr/local/bin/dropped\"\n    }\n  ]\n}\n",
       ""},
      {{"--changed", "--json", "all/about_binary.json"}, 1,
       "{\n"
       "  \"changed\": [\n"
       "    {\n"
       "      \"md5\": \"" + Md5("usr/bin/true") + "\",\n"
       "      \"packages\": [\n"
       "        {\n"
       "          \"arch\": \"amd64\",\n"
       "          \"md5\": \"" + old_true_ + "\",\n"
       "          \"name\": \"coreutils\",\n"
       "          \"version\": \"9.1-1\"\n"
       "        }\n"
       "      ],\n"
       "      \"path\": \"/usr/bin/true\"\n"
       "    }\n"
       "  ],\n"
       "  \"conffiles_changed\": [\n"
       "    {\n"
       "      \"md5\": \"" + Md5("etc/fw/blob.bin") + "\",\n"
       "      \"packages\": [\n"
       "        {\n"
       "          \"arch\": \"all\",\n"
       "          \"md5\": \"" + old_blob_ + "\",\n"
       "          \"name\": \"fw\",\n"
       "          \"version\": \"20230210-5\"\n"
       "        }\n"
       "      ],\n"
       "      \"path\": \"/etc/fw/blob.bin\"\n"
       "    }\n"
       "  ],\n"
       "  \"unchecked\": [\n"
       "    {\n"
       "      \"packages\": [\n"
       "        {\n"
       "          \"arch\": \"amd64\",\n"
       "          \"name\": \"zlib1g\",\n"
       "          \"version\": \"1:1.2.13.dfsg-1\"\n"
       "        }\n"
       "      ],\n"
       "      \"path\": \"/usr/lib/x86_64-linux-gnu/libz.so.1\"\n"
       "    }\n"
       "  ]\n"
       "}\n",
       ""},
  };
  for (const Case& c : cases) {
    const RunResult r = Packages(c.args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  // Nothing changed once true is as shipped; the firmware is the
  // administrator's.
  Put("usr/bin/true", kElf + "true");
  Scan("root", "again", {"-brief=false", "-digests"});
  const RunResult r = Packages({"--changed", "again/about_binary.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, notes);
}

TEST_F(PackagesE2E, Trouble) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string root = Root("");
  const std::vector<Case> cases = {
      {{"--changed", "plain/about_binary.json"},
       "tessary-report: plain/about_binary.json: --changed compares MD5 sums and the report "
       "has none: make it with tessary -digests\n"},
      {{"brief/about_binary.json"},
       "tessary-report: a brief report lists ids without paths, so its binaries cannot be "
       "placed in the root; make a detailed report with tessary -brief=false\n"},
      {{"--under", "usr", "usr/about_binary.json"},
       "tessary-report: --under \"usr\": not an absolute path\n"},
      {{"missing.json"}, "tessary-report: open missing.json: no such file or directory\n"},
      {{"--root", dir_.Sub("none"), "all/about_binary.json"},
       "tessary-report: open " + dir_.Sub("none") + ": no such file or directory\n"},
      {{"--root", dir_.Sub("root/usr"), "all/about_binary.json"},
       "tessary-report: " + dir_.Sub("root/usr") + "/var/lib/dpkg/status: not there: no dpkg "
       "database in " + dir_.Sub("root/usr") + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"packages"};
    if (c.args[0] != "--root") args.insert(args.end(), {"--root", root});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Report(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
  }
  const RunResult r = Packages({"--unowned", "--changed", "all/about_binary.json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "tessary-report: packages: --unowned and --changed cannot be given together\n");
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1, 22), "usage: tessary-report ");
}

// A package whose file list names a path up out of the root is left out,
// with a line, and its files are no package's.
TEST_F(PackagesE2E, SkippedPackagesAreSaid) {
  Put("var/lib/dpkg/status", ReadFile(Root("var/lib/dpkg/status")) +
                                 "\nPackage: evil\nStatus: install ok installed\n"
                                 "Architecture: amd64\nVersion: 1\n");
  Info("evil", "/.\n/usr/local/bin/dropped\n/usr/../etc/shadow\n", "");
  const RunResult r = Packages({"--unowned", "all/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "/usr/local/bin/dropped\t-\t-\t-\n");
  EXPECT_EQ(r.err, "tessary-report: skipped: package evil 1: " + Root("") +
                       "var/lib/dpkg/info/evil.list: line 3: \"/usr/../etc/shadow\" is not an "
                       "absolute path of plain names\n");
}

}  // namespace
}  // namespace tessary::testing
