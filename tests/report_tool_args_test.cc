// tessary-report's command line: what runs, and the exact text otherwise.
#include "report_tool/args.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessary::report_tool {
namespace {

// Feeds argument lists to ParseArgs, with 1.2.3 as the program's version, and checks the
// ParsedArgs that comes back. The tests tell three outcomes apart: run is true and command holds
// the choices made; run is false with status 0 and text in out, for help and version; or run is
// false with status 2 and a message followed by the usage text in err. Each test but the last is a
// table of rows with one loop over it, so a new case is a new row. The last covers ParseEpoch,
// which reads a string of digits into a time_t.
TEST(ReportArgsTest, Commands) {
  struct Case {
    std::vector<std::string> args;
    Command::Kind kind;
    bool json, timestamp;
    std::vector<std::string> paths;
  };
  // Options may stand before or after the paths. A "--" ends them: in the fourth row --json comes
  // after it, so it is the first path and json stays false, and in the last row -h is a path and
  // not a call for help. A lone "-" counts as a path too.
  const std::vector<Case> cases = {
      {{"diff", "a", "b"}, Command::Kind::kDiff, false, false, {"a", "b"}},
      {{"diff", "--json", "a", "b"}, Command::Kind::kDiff, true, false, {"a", "b"}},
      {{"diff", "a", "b", "--json"}, Command::Kind::kDiff, true, false, {"a", "b"}},
      {{"diff", "--", "--json", "-"}, Command::Kind::kDiff, false, false, {"--json", "-"}},
      {{"sbom", "r.json"}, Command::Kind::kSbom, false, false, {"r.json"}},
      {{"sbom", "--timestamp", "r.json"}, Command::Kind::kSbom, false, true, {"r.json"}},
      {{"sbom", "--", "-h"}, Command::Kind::kSbom, false, false, {"-h"}},
  };
  for (const Case& c : cases) {
    const ParsedArgs p = ParseArgs(c.args, "1.2.3");
    // An assertion that ends the test, since command says nothing useful when run is false. The
    // message reads args[1], so a row needs at least two arguments.
    ASSERT_TRUE(p.run) << c.args[1] << ": " << p.err;
    EXPECT_EQ(p.command.kind, c.kind);
    EXPECT_EQ(p.command.json, c.json);
    EXPECT_EQ(p.command.timestamp, c.timestamp);
    EXPECT_EQ(p.command.paths, c.paths);
    // No row in this table gives --stat, -l or --map, so these fields must still have their
    // defaults. This catches an option that sets a field of another one.
    EXPECT_FALSE(p.command.stat);
    EXPECT_FALSE(p.command.long_ids);
    EXPECT_TRUE(p.command.maps.empty());
  }
}

TEST(ReportArgsTest, DiffOptions) {
  struct Case {
    std::vector<std::string> args;
    bool stat, long_ids;
    std::vector<std::pair<std::string, std::string>> maps;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {{"diff", "--stat", "a", "b"}, true, false, {}, {"a", "b"}},
      {{"diff", "a", "-l", "b"}, false, true, {}, {"a", "b"}},
      {{"diff", "--long", "--stat", "a", "b"}, true, true, {}, {"a", "b"}},
      {{"diff", "--map", "lib=usr/lib", "a", "b"}, false, false, {{"lib", "usr/lib"}}, {"a", "b"}},
      {{"diff", "a", "b", "--map=x/=y", "--map", "-l=m"},
       false,
       false,
       {{"x", "y"}, {"-l", "m"}},
       {"a", "b"}},
      {{"diff", "--", "--map", "x=y"}, false, false, {}, {"--map", "x=y"}},
  };
  for (const Case& c : cases) {
    const ParsedArgs p = ParseArgs(c.args, "1.2.3");
    ASSERT_TRUE(p.run) << c.args[1] << ": " << p.err;
    EXPECT_EQ(p.command.stat, c.stat) << c.args[1];
    EXPECT_EQ(p.command.long_ids, c.long_ids) << c.args[1];
    std::vector<std::pair<std::string, std::string>> maps;
    for (const PathMap& m : p.command.maps) maps.emplace_back(m.from, m.to);
    EXPECT_EQ(maps, c.maps) << c.args[1];
    EXPECT_EQ(p.command.paths, c.paths) << c.args[1];
  }
}

TEST(ReportArgsTest, HelpVersionAndMisuse) {
  const std::string usage =
      "usage: tessary-report diff [--json] [--stat] [-l] [--map OLD=NEW]... OLD NEW\n"
      "       tessary-report sbom [--timestamp] [--name NAME [--version VERSION]\n"
      "                           [--type TYPE]] [--format cyclonedx|spdx] REPORT\n"
      "       tessary-report check --allow FILE [--allow FILE]...\n"
      "                            [--format text|sarif [--category NAME]\n"
      "                            [--uri-prefix DIR]] REPORT\n"
      "       tessary-report packages [--root DIR] [--under PATH]\n"
      "                               [--unowned | --changed] [--json] REPORT\n"
      "       tessary-report --help | --version\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start;  // the start of standard output
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-h"}, 0, usage + "\nCompares tessary reports", ""},
      {{"diff", "a", "--help"}, 0, usage, ""},
      {{"--version"}, 0, "tessary-report 1.2.3\n", ""},
      {{}, 2, "", "tessary-report: no command\n" + usage},
      {{"merge", "a"},
       2,
       "",
       "tessary-report: unknown command \"merge\" (expected diff, sbom, check or packages)\n" +
           usage},
      {{"--json", "diff"},
       2,
       "",
       "tessary-report: unknown option --json (a command comes first: diff, sbom, check or "
       "packages)\n" +
           usage},
      {{"diff", "a"},
       2,
       "",
       "tessary-report: diff: expected two reports, OLD and NEW, got 1\n" + usage},
      {{"diff", "a", "b", "c"},
       2,
       "",
       "tessary-report: diff: expected two reports, OLD and NEW, got 3\n" + usage},
      {{"diff", "--timestamp", "a", "b"},
       2,
       "",
       "tessary-report: diff: unknown option --timestamp\n" + usage},
      {{"sbom"}, 2, "", "tessary-report: sbom: expected one report, got 0\n" + usage},
      {{"sbom", "--json", "a"}, 2, "", "tessary-report: sbom: unknown option --json\n" + usage},
      {{"sbom", "-t", "a"}, 2, "", "tessary-report: sbom: unknown option -t\n" + usage},
      {{"sbom", "--map", "a=b", "a"},
       2,
       "",
       "tessary-report: sbom: unknown option --map\n" + usage},
      {{"sbom", "-l", "a"}, 2, "", "tessary-report: sbom: unknown option -l\n" + usage},
      {{"diff", "a", "b", "--map"},
       2,
       "",
       "tessary-report: diff: --map needs a value, OLD=NEW\n" + usage},
      {{"diff", "--map", "lib", "a", "b"},
       2,
       "",
       "tessary-report: diff: --map lib: expected OLD=NEW, a folder or file of the old report and "
       "what it is in the new one\n" +
           usage},
      {{"diff", "--map=/lib=usr/lib", "a", "b"},
       2,
       "",
       "tessary-report: diff: --map /lib=usr/lib: OLD is not a path as reports write it: names "
       "joined by single slashes, none of them . or .., not starting with a slash\n" +
           usage},
      {{"diff", "--map", "a=b", "--map", "a=c", "x", "y"},
       2,
       "",
       "tessary-report: diff: --map a=c: OLD is mapped already, by --map a=b\n" + usage},
      {{"diff", "--stats", "a", "b"},
       2,
       "",
       "tessary-report: diff: unknown option --stats\n" + usage},
  };
  for (const Case& c : cases) {
    const ParsedArgs p = ParseArgs(c.args, "1.2.3");
    EXPECT_FALSE(p.run);
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.out.substr(0, c.out_start.size()), c.out_start);
    EXPECT_EQ(p.out.empty(), c.out_start.empty());
    EXPECT_EQ(p.err, c.err);
  }
}

TEST(ReportArgsTest, SbomAndCheckOptions) {
  struct Case {
    std::vector<std::string> args;
    Command expected;  // kind, name, version, type, allow, format and paths
  };
  const auto sbom = [](std::string name, std::string version, std::string type) {
    Command c;
    c.kind = Command::Kind::kSbom;
    c.name = std::move(name);
    c.version = std::move(version);
    c.type = std::move(type);
    c.paths = {"r.json"};
    return c;
  };
  const auto check = [](std::vector<std::string> allow, std::string format,
                        std::string category = "", std::string uri_prefix = "") {
    Command c;
    c.kind = Command::Kind::kCheck;
    c.allow = std::move(allow);
    c.format = std::move(format);
    c.category = std::move(category);
    c.uri_prefix = std::move(uri_prefix);
    c.paths = {"r.json"};
    return c;
  };
  const auto sbom_format = [](std::string format) {
    Command c;
    c.kind = Command::Kind::kSbom;
    c.format = std::move(format);
    c.paths = {"r.json"};
    return c;
  };
  const std::vector<Case> cases = {
      {{"sbom", "--name", "platform", "r.json"}, sbom("platform", "", "")},
      {{"sbom", "r.json", "--name=platform", "--version", "13", "--type=firmware"},
       sbom("platform", "13", "firmware")},
      // A value may look like an option or hold '='.
      {{"sbom", "--name", "-x=y", "--version=--1", "r.json"}, sbom("-x=y", "--1", "")},
      {{"sbom", "--format", "spdx", "r.json"}, sbom_format("spdx")},
      {{"sbom", "r.json", "--format=cyclonedx"}, sbom_format("cyclonedx")},
      {{"check", "--allow", "a", "r.json"}, check({"a"}, "")},
      {{"check", "--allow=a", "--allow", "b", "--format", "sarif", "r.json"},
       check({"a", "b"}, "sarif")},
      {{"check", "--format=text", "--allow", "--", "r.json"}, check({"--"}, "text")},
      // The prefix loses the slashes at its end.
      {{"check", "--allow", "a", "--format=sarif", "--category", "bins/x", "--uri-prefix",
        "vendor/a b//", "r.json"},
       check({"a"}, "sarif", "bins/x", "vendor/a b")},
      {{"check", "--allow", "a", "--format=sarif", "--uri-prefix=x", "r.json"},
       check({"a"}, "sarif", "", "x")},
  };
  for (const Case& c : cases) {
    const ParsedArgs p = ParseArgs(c.args, "1.2.3");
    ASSERT_TRUE(p.run) << ::testing::PrintToString(c.args) << ": " << p.err;
    EXPECT_EQ(p.command.kind, c.expected.kind);
    EXPECT_EQ(p.command.name, c.expected.name);
    EXPECT_EQ(p.command.version, c.expected.version);
    EXPECT_EQ(p.command.type, c.expected.type);
    EXPECT_EQ(p.command.allow, c.expected.allow);
    EXPECT_EQ(p.command.format, c.expected.format);
    EXPECT_EQ(p.command.category, c.expected.category);
    EXPECT_EQ(p.command.uri_prefix, c.expected.uri_prefix);
    EXPECT_EQ(p.command.paths, c.expected.paths);
  }
}

TEST(ReportArgsTest, SbomAndCheckMisuse) {
  const std::string usage = kUsage;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"sbom", "r.json", "--name"}, "sbom: --name needs a value"},
      {{"sbom", "--name=", "r.json"}, "sbom: --name needs a value, not an empty one"},
      {{"sbom", "--name", "a", "--name", "b", "r.json"}, "sbom: --name is given twice"},
      {{"sbom", "--name", "a\xff", "r.json"}, "sbom: --name \"a\\xff\" is not valid UTF-8"},
      {{"sbom", "--version", "1", "r.json"}, "sbom: --version needs --name"},
      {{"sbom", "--type", "file", "r.json"}, "sbom: --type needs --name"},
      {{"sbom", "--name", "a", "--type", "App", "r.json"},
       "sbom: --type takes a CycloneDX component type (application, framework, library, "
       "container, platform, operating-system, device, device-driver, firmware, file, "
       "machine-learning-model, data, cryptographic-asset), not \"App\""},
      {{"sbom", "--allow", "a", "r.json"}, "sbom: unknown option --allow"},
      {{"sbom", "--format", "sarif", "r.json"},
       "sbom: --format takes cyclonedx or spdx, not \"sarif\""},
      {{"sbom", "--format=spdx", "--format", "spdx", "r.json"}, "sbom: --format is given twice"},
      {{"check", "r.json"}, "check: no allow file: --allow FILE"},
      {{"check", "--allow", "a"}, "check: expected one report, got 0"},
      {{"check", "--allow", "a", "r.json", "s.json"}, "check: expected one report, got 2"},
      {{"check", "--allow", "a", "--format", "xml", "r.json"},
       "check: --format takes text or sarif, not \"xml\""},
      {{"check", "--allow", "a", "--format", "text", "--format=sarif", "r.json"},
       "check: --format is given twice"},
      {{"check", "--allow", "a", "--json", "r.json"}, "check: unknown option --json"},
      {{"check", "--allow", "a", "--timestamp", "r.json"}, "check: unknown option --timestamp"},
      {{"check", "--allow", "a", "--name", "x", "r.json"}, "check: unknown option --name"},
      {{"check", "--allow", "a", "--category", "c", "r.json"},
       "check: --category needs --format sarif"},
      {{"check", "--allow", "a", "--format=text", "--uri-prefix", "d", "r.json"},
       "check: --uri-prefix needs --format sarif"},
      {{"check", "--allow", "a", "--format=sarif", "--category=a", "--category=b", "r.json"},
       "check: --category is given twice"},
      {{"check", "--allow", "a", "--format=sarif", "--category=\xff", "r.json"},
       "check: --category \"\\xff\" is not valid UTF-8"},
      {{"check", "--allow", "a", "--format=sarif", "--uri-prefix=/abs", "r.json"},
       "check: --uri-prefix takes a relative path in the repository, such as vendor/tree, not "
       "\"/abs\""},
      {{"check", "--allow", "a", "--format=sarif", "--uri-prefix=a/../b", "r.json"},
       "check: --uri-prefix takes a relative path in the repository, such as vendor/tree, not "
       "\"a/../b\""},
      {{"check", "--allow", "a", "--format=sarif", "--uri-prefix=/", "r.json"},
       "check: --uri-prefix takes a relative path in the repository, such as vendor/tree, not "
       "\"/\""},
      {{"diff", "--name", "x", "a", "b"}, "diff: unknown option --name"},
  };
  for (const auto& [args, err] : cases) {
    const ParsedArgs p = ParseArgs(args, "1.2.3");
    EXPECT_FALSE(p.run) << ::testing::PrintToString(args);
    EXPECT_EQ(p.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "tessary-report: " + err + "\n" + usage) << ::testing::PrintToString(args);
  }
}

TEST(ReportArgsTest, PackagesOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string root, under;
    bool unowned, changed, json;
  };
  const std::vector<Case> cases = {
      {{"packages", "r.json"}, "/", "/", false, false, false},
      {{"packages", "--root", "/srv/img", "--under=/usr", "r.json"},
       "/srv/img", "/usr", false, false, false},
      {{"packages", "r.json", "--unowned", "--json"}, "/", "/", true, false, true},
      {{"packages", "--changed", "--root=rel/dir", "r.json"}, "rel/dir", "/", false, true, false},
      // Paths of the file system need not be UTF-8.
      {{"packages", "--root", "/m\xff", "--under", "/a\xfe", "r.json"},
       "/m\xff", "/a\xfe", false, false, false},
  };
  for (const Case& c : cases) {
    const ParsedArgs p = ParseArgs(c.args, "1.2.3");
    ASSERT_TRUE(p.run) << ::testing::PrintToString(c.args) << ": " << p.err;
    EXPECT_EQ(p.command.kind, Command::Kind::kPackages);
    EXPECT_EQ(p.command.root, c.root) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.command.under, c.under) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.command.unowned, c.unowned) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.command.changed, c.changed) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.command.json, c.json) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.command.paths, std::vector<std::string>{"r.json"});
  }
  const std::vector<std::pair<std::vector<std::string>, std::string>> misuse = {
      {{"packages", "--unowned", "--changed", "r.json"},
       "packages: --unowned and --changed cannot be given together"},
      {{"packages"}, "packages: expected one report, got 0"},
      {{"packages", "a.json", "b.json"}, "packages: expected one report, got 2"},
      {{"packages", "--root", "/a", "--root", "/b", "r.json"}, "packages: --root is given twice"},
      {{"packages", "--under=/", "--under=/usr", "r.json"}, "packages: --under is given twice"},
      {{"packages", "--root=", "r.json"}, "packages: --root needs a value, not an empty one"},
      {{"packages", "r.json", "--under"}, "packages: --under needs a value"},
      {{"packages", "--stat", "r.json"}, "packages: unknown option --stat"},
      {{"packages", "--allow", "a", "r.json"}, "packages: unknown option --allow"},
      {{"sbom", "--unowned", "r.json"}, "sbom: unknown option --unowned"},
      {{"check", "--allow", "a", "--changed", "r.json"}, "check: unknown option --changed"},
      {{"diff", "--root", "/", "a", "b"}, "diff: unknown option --root"},
  };
  for (const auto& [args, err] : misuse) {
    const ParsedArgs p = ParseArgs(args, "1.2.3");
    EXPECT_FALSE(p.run) << ::testing::PrintToString(args);
    EXPECT_EQ(p.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "tessary-report: " + err + "\n" + kUsage) << ::testing::PrintToString(args);
  }
}

TEST(ReportArgsTest, SourceDateEpoch) {
  // Starts at a value other than 0, so that the check after parsing "0" shows that t was really
  // written.
  time_t t = 5;
  EXPECT_TRUE(ParseEpoch("0", &t));
  EXPECT_EQ(t, 0);
  EXPECT_TRUE(ParseEpoch("1714555800", &t));
  EXPECT_EQ(t, 1714555800);
  // Digits alone are accepted: no sign, no space, no fraction and nothing after the number. The
  // last value has digits only but is past 9223372036854775807, the largest signed 64-bit number,
  // so it must be refused and not wrapped or cut.
  for (const char* bad : {"", "-1", "12x", " 1", "1.5", "9999999999999999999"}) {
    EXPECT_FALSE(ParseEpoch(bad, &t)) << bad;
  }
}

}  // namespace
}  // namespace tessary::report_tool
