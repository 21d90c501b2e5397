// tessary-report's command line: what runs, and the exact text otherwise.
#include "report_tool/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::report_tool {
namespace {

TEST(ReportArgsTest, Commands) {
  struct Case {
    std::vector<std::string> args;
    Command::Kind kind;
    bool json, timestamp;
    std::vector<std::string> paths;
  };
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
    ASSERT_TRUE(p.run) << c.args[1] << ": " << p.err;
    EXPECT_EQ(p.command.kind, c.kind);
    EXPECT_EQ(p.command.json, c.json);
    EXPECT_EQ(p.command.timestamp, c.timestamp);
    EXPECT_EQ(p.command.paths, c.paths);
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
      {{"diff", "a", "b", "--map=x/=y", "--map", "-l=m"}, false, false, {{"x", "y"}, {"-l", "m"}}, {"a", "b"}},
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
      "       tessary-report sbom [--timestamp] REPORT\n"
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
      {{"merge", "a"}, 2, "", "tessary-report: unknown command \"merge\" (expected diff or sbom)\n" + usage},
      {{"--json", "diff"}, 2, "",
       "tessary-report: unknown option --json (a command comes first: diff or sbom)\n" + usage},
      {{"diff", "a"}, 2, "", "tessary-report: diff: expected two reports, OLD and NEW, got 1\n" + usage},
      {{"diff", "a", "b", "c"}, 2, "",
       "tessary-report: diff: expected two reports, OLD and NEW, got 3\n" + usage},
      {{"diff", "--timestamp", "a", "b"}, 2, "", "tessary-report: diff: unknown option --timestamp\n" + usage},
      {{"sbom"}, 2, "", "tessary-report: sbom: expected one report, got 0\n" + usage},
      {{"sbom", "--json", "a"}, 2, "", "tessary-report: sbom: unknown option --json\n" + usage},
      {{"sbom", "-t", "a"}, 2, "", "tessary-report: sbom: unknown option -t\n" + usage},
      {{"sbom", "--map", "a=b", "a"}, 2, "", "tessary-report: sbom: unknown option --map\n" + usage},
      {{"sbom", "-l", "a"}, 2, "", "tessary-report: sbom: unknown option -l\n" + usage},
      {{"diff", "a", "b", "--map"}, 2, "", "tessary-report: diff: --map needs a value, OLD=NEW\n" + usage},
      {{"diff", "--map", "lib", "a", "b"}, 2, "",
       "tessary-report: diff: --map lib: expected OLD=NEW, a folder or file of the old report and "
       "what it is in the new one\n" + usage},
      {{"diff", "--map=/lib=usr/lib", "a", "b"}, 2, "",
       "tessary-report: diff: --map /lib=usr/lib: OLD is not a path as reports write it: names "
       "joined by single slashes, none of them . or .., not starting with a slash\n" + usage},
      {{"diff", "--map", "a=b", "--map", "a=c", "x", "y"}, 2, "",
       "tessary-report: diff: --map a=c: OLD is mapped already, by --map a=b\n" + usage},
      {{"diff", "--stats", "a", "b"}, 2, "", "tessary-report: diff: unknown option --stats\n" + usage},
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

TEST(ReportArgsTest, SourceDateEpoch) {
  time_t t = 5;
  EXPECT_TRUE(ParseEpoch("0", &t));
  EXPECT_EQ(t, 0);
  EXPECT_TRUE(ParseEpoch("1714555800", &t));
  EXPECT_EQ(t, 1714555800);
  for (const char* bad : {"", "-1", "12x", " 1", "1.5", "9999999999999999999"}) {
    EXPECT_FALSE(ParseEpoch(bad, &t)) << bad;
  }
}

}  // namespace
}  // namespace tessary::report_tool
