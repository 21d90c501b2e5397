#include "cli/args.h"

#include <gtest/gtest.h>

#include "test_util.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary::cli {
namespace {

constexpr const char* kArgv0 = "./build/tessary";
constexpr const char* kMissingPathLog = "Error: the --path is required.";
constexpr const char* kVersionLine = "tessary " TESSARY_VERSION "\n";

const std::string& kListing = tessary::testing::kDefaultsListing;

TEST(UsageTest, ListsOptionsSortedWithTypesAndDefaults) {
  EXPECT_EQ(DefaultsListing(), kListing);
  // ExpectOutcome calls UsageText for its expected text and so cannot notice a wrong one; this
  // line is what ties it to the fixed listing.
  EXPECT_EQ(UsageText(kArgv0), "Usage of ./build/tessary:\n" + kListing);
}

TEST(EchoLinesTest, LabelsEachOption) {
  EXPECT_EQ(EchoLines({"/data/in", "", -3, false}),
            "path:  /data/in\nout_path:  \njobs:  -3\nbrief:  false\n");
  EXPECT_EQ(EchoLines({"p", "o", 8000, true}),
            "path:  p\nout_path:  o\njobs:  8000\nbrief:  true\n");
  // The cache has a line of its own when given, escaped as the paths are.
  EXPECT_EQ(EchoLines({"p", "", 1, true, "dir/c\x1b"}),
            "path:  p\nout_path:  \njobs:  1\nbrief:  true\ncache:  dir/c\\x1b\n");
  // -digests has a line only when it is true, after -brief's.
  RunOptions digests{"p", "", 1, false, "c"};
  digests.Digests = true;
  EXPECT_EQ(EchoLines(digests),
            "path:  p\nout_path:  \njobs:  1\nbrief:  false\ndigests:  true\ncache:  c\n");
  // -archives has one in the same place when true, and each limit one when
  // it is not its default.
  RunOptions archives = digests;
  archives.Archives = true;
  EXPECT_EQ(EchoLines(archives),
            "path:  p\nout_path:  \njobs:  1\nbrief:  false\ndigests:  true\n"
            "archives:  true\ncache:  c\n");
  RunOptions limits{"p", "", 1, true};
  limits.ArchiveDepth = 2;
  limits.ArchiveBytes = 1;
  EXPECT_EQ(EchoLines(limits),
            "path:  p\nout_path:  \njobs:  1\nbrief:  true\n"
            "archive_depth:  2\narchive_bytes:  1\n");
  limits.Archives = true;
  limits.ArchiveDepth = 8;
  limits.ArchiveRatio = 7;
  EXPECT_EQ(EchoLines(limits),
            "path:  p\nout_path:  \njobs:  1\nbrief:  true\narchives:  true\n"
            "archive_ratio:  7\narchive_bytes:  1\n");
}

/// What a command line should lead to.
enum class Outcome { kRun, kHelp, kVersion, kBadOption, kMissingPath };

struct Case {
  std::vector<std::string> args;
  Outcome outcome;
  RunOptions options;      // for kRun
  std::string message;  // for kBadOption: the line before the usage
};

// Builds the options expected of a run where -path alone was given: the others keep their
// defaults, so a row also fails when parsing changes one of them unasked.
RunOptions WithPath(std::string path) {
  RunOptions options;
  options.Path = std::move(path);
  return options;
}

// Parses one row and checks the result by its kind. Help and the version also have ok false, since
// nothing is to run, but exit with 0; a missing path gives 1 and a bad option 2.
void ExpectOutcome(const Case& c) {
  const ArgsResult result = ParseArgList(kArgv0, c.args);
  // Only the version goes to standard output.
  EXPECT_EQ(result.out_text, c.outcome == Outcome::kVersion ? kVersionLine : "");
  switch (c.outcome) {
    case Outcome::kRun:
      // A failed ASSERT leaves only this function, so the calling loop goes on with its next row.
      ASSERT_TRUE(result.ok) << result.err_text;
      EXPECT_EQ(result.options, c.options);
      EXPECT_EQ(result.err_text, "");
      EXPECT_EQ(result.log_message, "");
      return;
    case Outcome::kHelp:
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.log_message, "");
      EXPECT_EQ(result.err_text, UsageText(kArgv0));
      return;
    case Outcome::kVersion:
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.log_message, "");
      EXPECT_EQ(result.err_text, "");
      return;
    case Outcome::kBadOption:
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.exit_status, 2);
      EXPECT_EQ(result.log_message, "");
      EXPECT_EQ(result.err_text, c.message + "\n" + UsageText(kArgv0));
      return;
    case Outcome::kMissingPath:
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.exit_status, 1);
      // Here the complaint is a log message, and the error text is the bare listing without the
      // "Usage of" line that help and bad options print.
      EXPECT_EQ(result.log_message, kMissingPathLog);
      EXPECT_EQ(result.err_text, kListing);
      return;
  }
}

std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) out += "[" + arg + "]";
  return out;
}

TEST(ParseArgListTest, FollowsFlagSyntax) {
  RunOptions all;
  all.Path = "b";
  all.OutPath = "o";
  all.Jobs = 2;
  all.Brief = false;
  RunOptions brief_off = WithPath("x");
  brief_off.Brief = false;
  RunOptions digests = brief_off;
  digests.Digests = true;

  const std::vector<Case> cases = {
      {{}, Outcome::kMissingPath, {}, ""},
      {{"-h"}, Outcome::kHelp, {}, ""},
      {{"-path", "x", "--help=x"}, Outcome::kHelp, {}, ""},
      {{"-path", "x"}, Outcome::kRun, WithPath("x"), ""},
      {{"--path=x"}, Outcome::kRun, WithPath("x"), ""},
      {{"-path=a=b"}, Outcome::kRun, WithPath("a=b"), ""},
      {{"-path="}, Outcome::kMissingPath, {}, ""},
      // A string option takes the next argument whatever it looks like; the
      // "5" that follows is then the first operand and ends the options.
      {{"-path", "-jobs", "5"}, Outcome::kRun, WithPath("-jobs"), ""},
      // A bare boolean never takes the next argument, so "false" ends the options.
      {{"-brief", "false", "-path", "x"}, Outcome::kMissingPath, {}, ""},
      {{"-path", "x", "-brief=false"}, Outcome::kRun, brief_off, ""},
      {{"-path", "x", "-brief=0", "-brief"}, Outcome::kRun, WithPath("x"), ""},
      {{"-path", "x", "-brief=false", "-digests"}, Outcome::kRun, digests, ""},
      {{"-path", "x", "-brief=false", "--digests=T"}, Outcome::kRun, digests, ""},
      {{"-path", "x", "-brief=false", "-digests=1", "-digests=false"}, Outcome::kRun, brief_off,
       ""},
      {{"-digests=yes"},
       Outcome::kBadOption,
       {},
       R"(invalid boolean value "yes" for -digests: parse error)"},
      {{"-jobs", "1", "-path", "a", "--jobs=2", "-out_path", "o", "-brief=f", "-path", "b"},
       Outcome::kRun,
       all,
       ""},
      {{"-path", "x", "--", "-jobs", "5"}, Outcome::kRun, WithPath("x"), ""},
      {{"-path", "x", "-", "-jobs", "5"}, Outcome::kRun, WithPath("x"), ""},
      {{"-jobs", "5", "--", "-path", "x"}, Outcome::kMissingPath, {}, ""},
      {{"-brief=maybe"},
       Outcome::kBadOption,
       {},
       R"(invalid boolean value "maybe" for -brief: parse error)"},
      {{"-brief="}, Outcome::kBadOption, {}, R"(invalid boolean value "" for -brief: parse error)"},
      {{"---x"}, Outcome::kBadOption, {}, "bad flag syntax: ---x"},
      {{"-=x"}, Outcome::kBadOption, {}, "bad flag syntax: -=x"},
      {{"--=x"}, Outcome::kBadOption, {}, "bad flag syntax: --=x"},
      {{"-x", "-path", "p"}, Outcome::kBadOption, {}, "flag provided but not defined: -x"},
      {{"--x=1"}, Outcome::kBadOption, {}, "flag provided but not defined: -x"},
      {{"-path", "x", "-jobs"}, Outcome::kBadOption, {}, "flag needs an argument: -jobs"},
      {{"-jobs", "\xff\t1"},
       Outcome::kBadOption,
       {},
       R"(invalid value "\xff\t1" for flag -jobs: parse error)"},
      // The first error wins over a later help request.
      {{"-jobs=x", "-h"},
       Outcome::kBadOption,
       {},
       R"(invalid value "x" for flag -jobs: parse error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ExpectOutcome(c);
  }
}

TEST(ParseArgListTest, ArchivesIsASwitchWithCountedLimits) {
  RunOptions archives = WithPath("x");
  archives.Archives = true;
  RunOptions limits = archives;
  limits.ArchiveDepth = 1;
  limits.ArchiveRatio = 0x10;
  limits.ArchiveBytes = INT64_MAX;
  RunOptions depth = WithPath("x");
  depth.ArchiveDepth = 3;
  const std::vector<Case> cases = {
      {{"-path", "x", "-archives"}, Outcome::kRun, archives, ""},
      {{"-path", "x", "--archives=T", "-archives=0", "-archives=true"}, Outcome::kRun, archives,
       ""},
      {{"-archives", "false", "-path", "x"}, Outcome::kMissingPath, {}, ""},
      {{"-path", "x", "-archives", "-archive_depth", "1", "-archive_ratio=0x10",
        "--archive_bytes", "9223372036854775807"},
       Outcome::kRun, limits, ""},
      // Given without -archives, a limit is taken and has nothing to limit.
      {{"-path", "x", "-archive_depth=5", "-archive_depth", "3"}, Outcome::kRun, depth, ""},
      {{"-archives=no"}, Outcome::kBadOption, {},
       R"(invalid boolean value "no" for -archives: parse error)"},
      {{"-archive_depth", "0"}, Outcome::kBadOption, {},
       R"(invalid value "0" for flag -archive_depth: must be greater than 0)"},
      {{"-archive_ratio=-1"}, Outcome::kBadOption, {},
       R"(invalid value "-1" for flag -archive_ratio: must be greater than 0)"},
      {{"-archive_bytes", "1x"}, Outcome::kBadOption, {},
       R"(invalid value "1x" for flag -archive_bytes: parse error)"},
      {{"-archive_bytes", "9223372036854775808"}, Outcome::kBadOption, {},
       R"(invalid value "9223372036854775808" for flag -archive_bytes: value out of range)"},
      {{"-path", "x", "-archive_depth"}, Outcome::kBadOption, {},
       "flag needs an argument: -archive_depth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ExpectOutcome(c);
  }
}

TEST(ParseArgListTest, CacheIsAStringOption) {
  RunOptions cached = WithPath("x");
  cached.Cache = "c";
  // -cache takes "-brief" as its value, so Brief keeps its default and the -path after it is still
  // read as an option.
  RunOptions dashed = WithPath("x");
  dashed.Cache = "-brief";
  const std::vector<Case> cases = {
      {{"-path", "x", "-cache", "c"}, Outcome::kRun, cached, ""},
      {{"--cache=c", "-path=x"}, Outcome::kRun, cached, ""},
      {{"-cache", "-brief", "-path", "x"}, Outcome::kRun, dashed, ""},
      {{"-path", "x", "-cache="}, Outcome::kRun, WithPath("x"), ""},
      {{"-path", "x", "-cache"}, Outcome::kBadOption, {}, "flag needs an argument: -cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ExpectOutcome(c);
  }
}

// Parsing stops at the first argument that is not an option, or after
// "--"; what is left is not read, and named in one line.
TEST(ParseArgListTest, ArgumentsAfterTheOptionsAreUnread) {
  using Strings = std::vector<std::string>;
  const std::vector<std::pair<Strings, Strings>> cases = {
      {{"-path", "x"}, {}},
      {{"-path", "x", "-brief", "false", "-out_path", "X"}, {"false", "-out_path", "X"}},
      {{"-path", "x", "--", "-jobs", "1"}, {"-jobs", "1"}},
      {{"-path", "x", "--"}, {}},
      {{"-path", "x", "-", "y"}, {"-", "y"}},
      {{"y", "-path", "x"}, {"y", "-path", "x"}},
  };
  for (const auto& [args, unread] : cases) {
    SCOPED_TRACE(Joined(args));
    EXPECT_EQ(ParseArgList(kArgv0, args).unread, unread);
  }
  EXPECT_EQ(UnreadLine({"false", "-out_path", "X"}),
            "arguments not read: \"false\" \"-out_path\" \"X\"");
  EXPECT_EQ(UnreadLine({"", "a\"b", "\xff\n"}), "arguments not read: \"\" \"a\\\"b\" \"\\xff\\n\"");
}

TEST(ParseArgListTest, VersionIsABooleanThatNeedsNoPath) {
  // Precedence follows from when each thing is decided: help and bad options during parsing, then
  // the version, then the missing path. The last value of -version counts, so "-version",
  // "-version=0" ends as a run when a path is given. Names must match in full, so -v and -versions
  // are unknown.
  const std::vector<Case> cases = {
      {{"-version"}, Outcome::kVersion, {}, ""},
      {{"--version"}, Outcome::kVersion, {}, ""},
      {{"-version=true"}, Outcome::kVersion, {}, ""},
      {{"--version=T"}, Outcome::kVersion, {}, ""},
      // With the version asked for nothing runs, whatever the other options.
      {{"-path", "x", "-version", "-jobs", "0"}, Outcome::kVersion, {}, ""},
      {{"-version", "false"}, Outcome::kVersion, {}, ""},
      {{"-version=false"}, Outcome::kMissingPath, {}, ""},
      {{"-version=false", "-path", "x"}, Outcome::kRun, WithPath("x"), ""},
      {{"-version", "-version=0", "-path", "x"}, Outcome::kRun, WithPath("x"), ""},
      // Operands and option values are not options.
      {{"-path", "x", "--", "-version"}, Outcome::kRun, WithPath("x"), ""},
      {{"-path", "-version"}, Outcome::kRun, WithPath("-version"), ""},
      {{"-jobs", "-version"}, Outcome::kBadOption, {},
       R"(invalid value "-version" for flag -jobs: parse error)"},
      // The whole command line is parsed first: help and bad options win.
      {{"-version", "-h"}, Outcome::kHelp, {}, ""},
      {{"-h", "-version"}, Outcome::kHelp, {}, ""},
      {{"-version", "-nope"}, Outcome::kBadOption, {}, "flag provided but not defined: -nope"},
      {{"-version", "-jobs"}, Outcome::kBadOption, {}, "flag needs an argument: -jobs"},
      {{"-version=yes"}, Outcome::kBadOption, {},
       R"(invalid boolean value "yes" for -version: parse error)"},
      {{"-version=", "-path", "x"}, Outcome::kBadOption, {},
       R"(invalid boolean value "" for -version: parse error)"},
      {{"-versions"}, Outcome::kBadOption, {}, "flag provided but not defined: -versions"},
      {{"-v"}, Outcome::kBadOption, {}, "flag provided but not defined: -v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    ExpectOutcome(c);
  }
}

TEST(ParseArgListTest, ReadsBooleanSpellings) {
  // Spellings are compared as they stand: "tRUE" below is refused although "TRUE" and "true" are
  // taken, and the space in " true" is not trimmed.
  const std::vector<std::string> yes = {"1", "t", "T", "TRUE", "true", "True"};
  const std::vector<std::string> no = {"0", "f", "F", "FALSE", "false", "False"};
  for (const auto& [spellings, value] : {std::pair{yes, true}, std::pair{no, false}}) {
    for (const std::string& spelling : spellings) {
      RunOptions expected = WithPath("x");
      expected.Brief = value;
      // Start from the opposite so a value that is ignored shows.
      SCOPED_TRACE(spelling);
      ExpectOutcome({{"-path", "x", value ? "-brief=0" : "-brief=1", "-brief=" + spelling},
                     Outcome::kRun, expected, ""});
      // A true spelling ends in the version text; a false one undoes the -version=1 before it and
      // leaves an ordinary run, whose Brief is untouched.
      ExpectOutcome({{"-path", "x", value ? "-version=0" : "-version=1", "-version=" + spelling},
                     value ? Outcome::kVersion : Outcome::kRun, WithPath("x"), ""});
    }
  }
  for (const std::string spelling : {"yes", "tRUE", "2", " true"}) {
    SCOPED_TRACE(spelling);
    ExpectOutcome({{"-brief=" + spelling}, Outcome::kBadOption, {},
                   "invalid boolean value \"" + spelling + "\" for -brief: parse error"});
  }
}

TEST(ParseArgListTest, ReadsJobsInAnyBase) {
  struct JobsCase {
    std::string text;
    std::optional<int64_t> value;  // empty when refused
    std::string error = "";
  };
  const std::string kParse = "parse error";
  const std::string kRange = "value out of range";
  // The prefix picks the base, and a leading 0 alone means octal: "017" is 8 + 7 = 15, and "08"
  // fails for its digit 8. Underscores may stand singly between digits or after a prefix. Nineteen
  // nines lie below 2^64 and fail only the signed check, hence the parse error for a trailing
  // underscore, while twenty nines overflow before the x is reached.
  const std::vector<JobsCase> cases = {
      {"0", 0},
      {"-0", 0},
      {"+42", 42},
      {"0x10", 16},
      {"0XfF", 255},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"0b101", 5},
      {"-0x_1f", -31},
      {"0x1_f", 31},
      {"0_7", 7},
      {"1_000", 1000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"", std::nullopt, kParse},
      {"+", std::nullopt, kParse},
      {"-", std::nullopt, kParse},
      {"0x", std::nullopt, kParse},
      {"0b", std::nullopt, kParse},
      {"0b2", std::nullopt, kParse},
      {"08", std::nullopt, kParse},
      {"0x1g", std::nullopt, kParse},
      {"12a", std::nullopt, kParse},
      {"1.5", std::nullopt, kParse},
      {" 1", std::nullopt, kParse},
      {"--1", std::nullopt, kParse},
      {"1__0", std::nullopt, kParse},
      {"_1", std::nullopt, kParse},
      {"1_", std::nullopt, kParse},
      {"0x_", std::nullopt, kParse},
      // The underscore check comes before the signed range check.
      {"9999999999999999999_", std::nullopt, kParse},
      {"9999999999999999999", std::nullopt, kRange},
      {"9223372036854775808", std::nullopt, kRange},
      {"-9223372036854775809", std::nullopt, kRange},
      {"0x8000000000000000", std::nullopt, kRange},
      {"18446744073709551616", std::nullopt, kRange},
      // Overflow is reported as soon as it happens, before the bad character.
      {"99999999999999999999x", std::nullopt, kRange},
  };
  for (const JobsCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Tests whether a value is there, not what it is, so the rows expecting 0 are taken as
    // accepted.
    if (c.value) {
      RunOptions expected = WithPath("x");
      expected.Jobs = *c.value;
      // The text is an argument of its own, so "-0" reaches -jobs as a value and is not read as an
      // option.
      ExpectOutcome({{"-path", "x", "-jobs", c.text}, Outcome::kRun, expected, ""});
    } else {
      // The text can be pasted in as it stands because none of these rows holds a character that
      // quoting would escape.
      ExpectOutcome({{"-path", "x", "-jobs", c.text}, Outcome::kBadOption, {},
                     "invalid value \"" + c.text + "\" for flag -jobs: " + c.error});
    }
  }
}

}  // namespace
}  // namespace tessary::cli
