// End-to-end runs of the tessary binary: options and exit statuses, the
// files it selects, the report it writes, and where it writes it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

const std::string& kDefaults = kDefaultsListing;

// The header carries the program name as invoked. A missing --path prints kDefaults without this
// header, so those cases use the listing directly.
std::string Usage(const std::string& argv0) { return "Usage of " + argv0 + ":\n" + kDefaults; }

// TESSARY_VERSION has to expand to a string literal, because it is joined to its neighbours by
// literal concatenation.
const std::string kVersionLine = "tessary " TESSARY_VERSION "\n";

// The err of this result is compared with text that holds <time> in place of log times. A test
// that calls Run directly has to apply MaskLogTimes itself.
RunResult Tessary(const std::vector<std::string>& args, const std::string& cwd) {
  return RunTessary(args, cwd);
}

using Entry = ReportEntry;

// ---------------------------------------------------------------------------
// Options, messages and exit statuses.

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  // Compared in full, so it includes the start line and, after a good run, the closing one.
  std::string err;
  int status;
  bool report;                    // whether about_binary.json is written to the cwd
  std::vector<std::string> dirs;  // directories made in the cwd before the run
};

TEST(E2eCli, OptionsMessagesAndStatus) {
  const std::string bin = TessaryBinary();
  const std::vector<CliCase> cases = {
      {"no_arguments",
       {},
       "",
       kStart + "<time> Error: the --path is required.\n" + kDefaults,
       1,
       false,
       {}},
      {"help_short", {"-h"}, "", kStart + Usage(bin), 0, false, {}},
      {"help_long", {"--help"}, "", kStart + Usage(bin), 0, false, {}},
      {"version", {"-version"}, kVersionLine, kStart, 0, false, {}},
      {"version_with_path",
       {"-path", "tree", "--version=true"},
       kVersionLine,
       kStart,
       0,
       false,
       {}},
      {"version_false",
       {"-version=false", "-path", "tree"},
       Echo("tree"),
       kStart + kDone,
       0,
       true,
       {}},
      {"version_false_no_path",
       {"-version=false"},
       "",
       kStart + "<time> Error: the --path is required.\n" + kDefaults,
       1,
       false,
       {}},
      {"version_then_bad_option",
       {"-version", "-jobs", "x"},
       "",
       kStart + "invalid value \"x\" for flag -jobs: parse error\n" + Usage(bin),
       2,
       false,
       {}},
      {"unknown_option",
       {"-nope"},
       "",
       kStart + "flag provided but not defined: -nope\n" + Usage(bin),
       2,
       false,
       {}},
      {"jobs_not_a_number",
       {"-path", "tree", "-jobs", "abc"},
       "",
       kStart + "invalid value \"abc\" for flag -jobs: parse error\n" + Usage(bin),
       2,
       false,
       {}},
      {"plain_run", {"-path", "tree"}, Echo("tree"), kStart + kDone, 0, true, {}},
      // The brief report has no place for the digests: refused before the scan.
      {"digests_brief",
       {"-path", "tree", "-digests"},
       Echo("tree") + "digests:  true\n",
       kStart + "panic: -digests needs the detailed report: give -brief=false too\n",
       2,
       false,
       {}},
      {"digests_false", {"-path", "tree", "-digests=false"}, Echo("tree"), kStart + kDone, 0,
       true, {}},
      {"jobs_10000",
       {"-path", "tree", "-jobs", "10000"},
       Echo("tree", "", 10000),
       kStart + "panic: 请将jobs数量控制在1w以内. jobs: 10000\n",
       2,
       false,
       {}},
      {"jobs_9999",
       {"-path", "tree", "-jobs", "9999"},
       Echo("tree", "", 9999),
       kStart + kDone,
       0,
       true,
       {}},
      {"jobs_0",
       {"-path", "tree", "-jobs", "0"},
       Echo("tree", "", 0),
       kStart + "panic: jobs数量必须大于0. jobs: 0\n",
       2,
       false,
       {}},
      {"jobs_hex",
       {"-path", "tree", "-jobs", "0x10"},
       Echo("tree", "", 16),
       kStart + kDone,
       0,
       true,
       {}},
      {"out_path_is_file",
       {"-path", "tree", "-out_path", "plain"},
       Echo("tree", "plain"),
       kStart + "panic: 路径非目录：plain\n",
       2,
       false,
       {}},
      {"missing_scan_path",
       {"-path", "does/not/exist"},
       Echo("does/not/exist"),
       kStart + "panic: stat does/not/exist: no such file or directory\n",
       2,
       false,
       {}},
      {"report_name_is_dir",
       {"-path", "tree"},
       Echo("tree"),
       kStart + "panic: open about_binary.json: is a directory\n",
       2,
       false,
       {kReport}},
      // Parsing stops at the first argument that is not an option.
      {"brief_false_unread",
       {"-path", "tree", "-brief", "false", "-out_path", "X"},
       Echo("tree"),
       kStart + "<time> arguments not read: \"false\" \"-out_path\" \"X\"\n" + kDone,
       0,
       true,
       {}},
      {"after_dashes",
       {"-path", "tree", "--", "-jobs", "a\tb", ""},
       Echo("tree"),
       kStart + "<time> arguments not read: \"-jobs\" \"a\\tb\" \"\"\n" + kDone,
       0,
       true,
       {}},
      {"exclude_echoed_in_order",
       {"-path", "tree", "-exclude", "x/", "-exclude=*.o"},
       Echo("tree") + "exclude:  x/\nexclude:  *.o\n",
       kStart + kDone,
       0,
       true,
       {}},
      {"exclude_escaped_in_echo",
       {"-path", "tree", "-exclude", "a\x1b[2Jb"},
       Echo("tree") + "exclude:  a\\x1b[2Jb\n",
       kStart + kDone,
       0,
       true,
       {}},
      {"exclude_empty_part",
       {"-path", "tree", "-exclude", "a//b"},
       "",
       kStart + "invalid value \"a//b\" for flag -exclude: an empty part between two slashes\n" +
           Usage(bin),
       2,
       false,
       {}},
      {"exclude_needs_an_argument",
       {"-path", "tree", "-exclude"},
       "",
       kStart + "flag needs an argument: -exclude\n" + Usage(bin),
       2,
       false,
       {}},
      {"unread_without_path",
       {"x", "-path", "tree"},
       "",
       kStart + "<time> arguments not read: \"x\" \"-path\" \"tree\"\n" +
           "<time> Error: the --path is required.\n" + kDefaults,
       1,
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    WriteFile(tmp.Sub("tree/prog.so"), kElf + "prog");
    WriteFile(tmp.Sub("plain"), "plain file\n");
    for (const auto& d : c.dirs) ASSERT_TRUE(fs::create_directories(tmp.Sub(d)));

    RunResult r = Tessary(c.args, tmp.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);

    std::vector<std::string> listing = {"plain", "tree"};
    if (c.report || !c.dirs.empty()) listing.insert(listing.begin(), kReport);
    EXPECT_EQ(ListDir(tmp.path()), listing);
    if (c.report) {
      EXPECT_EQ(ReadFile(tmp.Sub(kReport)), BriefReport({GitHashObject(tmp.Sub("tree/prog.so"))}));
    } else if (!c.dirs.empty()) {
      EXPECT_TRUE(IsDir(tmp.Sub(kReport)));
    }
  }
}

TEST(E2eCli, UsageNamesProgramAsInvoked) {
  for (const std::string& argv0 :
       std::vector<std::string>{"./tessary-renamed", "tessary", TessaryBinary()}) {
    SCOPED_TRACE(argv0);
    TempDir tmp;
    RunResult r = testing::Run({TessaryBinary(), "-h"}, tmp.path(), argv0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(MaskLogTimes(r.err), kStart + Usage(argv0));
    EXPECT_EQ(r.status, 0);
  }
}

// One version throughout: tessary -version and tessary-report --version print
// the same, and the report names it as its tool_version, with a "v" before it
// and a patch number of zero left out (0.1.0 is "v0.1").
TEST(E2eCli, VersionIsTheReportsToolVersion) {
  TempDir tmp;
  WriteFile(tmp.Sub("tree/prog.so"), kElf + "prog");
  const RunResult own = Tessary({"-version"}, tmp.path());
  ASSERT_EQ(own.status, 0) << own.err;
  const std::string kName = "tessary ";
  ASSERT_TRUE(own.out.starts_with(kName) && own.out.ends_with("\n")) << own.out;
  // Cuts off the leading name and the final newline: for "tessary 0.1.0\n", 14 - 8 - 1 leaves the
  // five characters of 0.1.0.
  const std::string version = own.out.substr(kName.size(), own.out.size() - kName.size() - 1);
  std::smatch parts;  // MAJOR.MINOR and PATCH
  ASSERT_TRUE(std::regex_match(version, parts, std::regex(R"(([0-9]+\.[0-9]+)\.([0-9]+))")))
      << version;

  const RunResult other = testing::Run({TessaryReportBinary(), "--version"}, tmp.path());
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.out, "tessary-report " + version + "\n");

  ASSERT_EQ(Tessary({"-path", "tree"}, tmp.path()).status, 0);
  // parts[1] is MAJOR.MINOR and parts[2] is PATCH, so 0.1.0 gives v0.1 but 0.1.2 gives v0.1.2.
  const std::string tool_version = "v" + (parts[2] == "0" ? parts[1].str() : version);
  // The newline directly after the closing quote also requires that no comma follows, so
  // tool_version must be the last member of its object.
  EXPECT_NE(ReadFile(tmp.Sub(kReport)).find("\"tool_version\": \"" + tool_version + "\"\n"),
            std::string::npos)
      << "expected tool_version " << tool_version;
}

// ---------------------------------------------------------------------------
// Which files are selected and how the report lists them.

struct Want {
  // For a scan path that is a symbolic link, this names the real file behind it, because the
  // recorded modification times are looked up under that name.
  std::string file;       // below the scratch directory; its blob id is expected
  std::string file_path;  // as the detailed report writes it
};

struct TreeCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // path, content
  // The target is stored in the link as written and is resolved from the link's own directory; it
  // need not exist, as the dangling case shows.
  std::vector<std::pair<std::string, std::string>> links;  // link, target
  std::vector<std::string> fifos;
  std::string path;  // scan path below the scratch directory
  bool absolute;     // pass the scan path as an absolute path
  bool brief;
  // Listed in the order the report must have, since the whole report text is compared.
  std::vector<Want> want;
};

// Builds each small tree in a fresh directory, scans it once, and compares the complete report
// with one assembled from the wanted files. The blob ids come from GitHashObject instead of being
// written into the table, so the contents can be changed freely.
TEST(E2eReport, SelectionAndLayout) {
  // These two files straddle the end of the inspected bytes. With 1024 bytes read, index 1023 is
  // the last one seen and its zero marks the file as binary; a zero at index 1024 goes unnoticed
  // and the file is left out.
  const std::string zero_at_1023 = std::string(1023, 'a') + '\0';
  const std::string zero_at_1024 = std::string(1024, 'a') + '\0';
  // White-listed suffixes win whatever the content, black-listed ones lose even with an ELF
  // header, and other files are judged by content. Names are compared one directory level at a
  // time: "a" sorts before "a-b.bin", so its files come first. Comparing whole paths would put
  // them after "a.bin", since '/' follows '.'. Links inside the tree are skipped, but a link given
  // as the scan path is walked. Ignored names apply to directories, including the scan path
  // itself, while a plain file called .git hides nothing.
  const std::vector<TreeCase> cases = {
      {"selection",
       {{"t/w.so", "text so"},
        {"t/w.bin", "text bin"},
        {"t/w.apk", "text apk"},
        {"t/w.a", "text a"},
        {"t/elf.txt", kElf + "txt"},
        {"t/elf.md", kElf + "md"},
        {"t/elf", kElf + "plain"},
        {"t/zero1023", zero_at_1023},
        {"t/zero1024", zero_at_1024},
        {"t/text", "just some text\n"},
        {"t/empty", ""},
        {"t/short", "\x7f" "EL"}},
       {}, {}, "t", false, false,
       {{"t/elf", "elf"},
        {"t/w.a", "w.a"},
        {"t/w.apk", "w.apk"},
        {"t/w.bin", "w.bin"},
        {"t/w.so", "w.so"},
        {"t/zero1023", "zero1023"}}},
      {"depth_first_byte_order",
       {{"t/a0.bin", "a0"},
        {"t/a.bin", "a."},
        {"t/a-b.bin", "a-b"},
        {"t/a/z.bin", "a/z"},
        {"t/a/y/deep.bin", "a/y/deep"},
        {"t/a/x.bin", "a/x"},
        {"t/B.bin", "B"}},
       {}, {}, "t", true, false,
       {{"t/B.bin", "B.bin"},
        {"t/a/x.bin", "a/x.bin"},
        {"t/a/y/deep.bin", "a/y/deep.bin"},
        {"t/a/z.bin", "a/z.bin"},
        {"t/a-b.bin", "a-b.bin"},
        {"t/a.bin", "a.bin"},
        {"t/a0.bin", "a0.bin"}}},
      {"brief_drops_repeated_ids",
       {{"t/1.bin", "same"},
        {"t/2/x.so", "other"},
        {"t/3.bin", "same"},
        {"t/4.so", "other"},
        {"t/5.so", "third"}},
       {}, {}, "t", false, true,
       {{"t/1.bin", ""}, {"t/2/x.so", ""}, {"t/5.so", ""}}},
      {"detailed_keeps_repeated_ids",
       {{"t/1.bin", "same"},
        {"t/2/x.so", "other"},
        {"t/3.bin", "same"},
        {"t/4.so", "other"},
        {"t/5.so", "third"}},
       {}, {}, "t", false, false,
       {{"t/1.bin", "1.bin"},
        {"t/2/x.so", "2/x.so"},
        {"t/3.bin", "3.bin"},
        {"t/4.so", "4.so"},
        {"t/5.so", "5.so"}}},
      {"vcs_dirs_skipped",
       {{"t/.git/a.so", "a"},
        {"t/.svn/b.so", "b"},
        {"t/.repo/c.so", "c"},
        {"t/sub/.git/d.so", "d"},
        {"t/git/e.so", "e"},
        {"t/.github/f.so", "f"}},
       {}, {}, "t", false, false,
       {{"t/.github/f.so", ".github/f.so"}, {"t/git/e.so", "git/e.so"}}},
      {"symlinks_skipped",
       {{"t/real.so", "real"}, {"t/sub/x.so", "x"}},
       {{"t/link.so", "real.so"}, {"t/ldir", "sub"}, {"t/dangling.so", "missing.so"}},
       {}, "t", false, false,
       {{"t/real.so", "real.so"}, {"t/sub/x.so", "sub/x.so"}}},
      {"single_file_detailed",
       {{"t/one/prog.so", "prog"}, {"t/one/other.so", "other"}},
       {}, {}, "t/one/prog.so", false, false,
       {{"t/one/prog.so", "."}}},
      {"single_file_brief_by_content",
       {{"t/prog", kElf + "prog"}, {"t/other.so", "other"}},
       {}, {}, "t/prog", true, true,
       {{"t/prog", ""}}},
      {"single_file_black_listed", {{"t/notes.txt", kElf + "notes"}}, {}, {}, "t/notes.txt",
       false, true, {}},
      {"ampersand_escaped",
       {{"t/a&b.so", "amp"}, {"t/d&x/y.bin", "amp dir"}},
       {}, {}, "t", false, false,
       {{"t/a&b.so", "a\\u0026b.so"}, {"t/d&x/y.bin", "d\\u0026x/y.bin"}}},
      {"nothing_selected_brief",
       {{"t/readme.md", "# readme\n"}, {"t/text", "text\n"}, {"t/.git/x.so", "x"}},
       {}, {}, "t", false, true, {}},
      {"nothing_selected_detailed",
       {{"t/readme.md", "# readme\n"}, {"t/text", "text\n"}, {"t/.git/x.so", "x"}},
       {}, {}, "t", false, false, {}},
      {"fifo_in_tree",
       {{"t/x.so", "x"}, {"t/z", kElf + "z"}},
       {}, {"t/pipe"}, "t", false, false,
       {{"t/x.so", "x.so"}, {"t/z", "z"}}},
      {"fifo_as_scan_path", {{"t/x.so", "x"}}, {}, {"t/pipe"}, "t/pipe", false, true, {}},
      {"ignored_name_as_scan_path",
       {{"t/.git/objects/a.so", "a"}, {"t/.git/hooks/b", kElf + "b"}},
       {}, {}, "t/.git", false, false, {}},
      {"ignored_name_as_scan_path_with_slash",
       {{"t/.git/objects/a.so", "a"}}, {}, {}, "t/.git/", true, true, {}},
      {"link_to_directory_as_scan_path_is_walked",
       {{"real/x.so", "x"}, {"real/sub/y.bin", "y"}},
       {{"t", "real"}}, {}, "t", false, false,
       {{"real/sub/y.bin", "sub/y.bin"}, {"real/x.so", "x.so"}}},
      {"dot_git_file_of_a_worktree_hides_nothing",
       {{"t/.git", "gitdir: ../main/.git/worktrees/t\n"}, {"t/lib/x.so", "x"}, {"t/z", kElf + "z"}},
       {}, {}, "t", false, false,
       {{"t/lib/x.so", "lib/x.so"}, {"t/z", "z"}}},
      {"link_to_directory_with_slash_is_walked",
       {{"real/x.so", "x"}, {"real/sub/y.bin", "y"}},
       {{"t", "real"}}, {}, "t/", false, false,
       {{"real/sub/y.bin", "sub/y.bin"}, {"real/x.so", "x.so"}}},
      {"link_to_directory_with_slash_absolute",
       {{"real/x.so", "x"}}, {{"t", "real"}}, {}, "t/", true, true, {{"real/x.so", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    time_t mtime = 1500000000;
    std::vector<std::pair<std::string, time_t>> mtimes;
    for (const auto& [rel, content] : c.files) {
      WriteFile(tmp.Sub(rel), content);
      // Gives the files of a case different times, so a report that pairs a path with another
      // file's time fails. The first file gets 1500100003, the second 1500200006. The time is set
      // after the write, which would otherwise overwrite it.
      mtime += 100003;
      SetMtime(tmp.Sub(rel), mtime);
      mtimes.emplace_back(rel, mtime);
    }
    // Links come after the files, and in the cases where the scan path is itself a link, no file
    // may be listed below that name, or a real directory would already occupy it.
    for (const auto& [link, target] : c.links) {
      ASSERT_EQ(::symlink(target.c_str(), tmp.Sub(link).c_str()), 0) << link;
    }
    for (const auto& f : c.fifos) ASSERT_EQ(::mkfifo(tmp.Sub(f).c_str(), 0644), 0) << f;

    const std::string path = c.absolute ? tmp.Sub(c.path) : c.path;
    std::vector<std::string> args = {"-path", path};
    if (!c.brief) args.push_back("-brief=false");
    RunResult r = Tessary(args, tmp.path());
    // The path is echoed as given, with its trailing slash if it has one. 8000 is the jobs value
    // shown when -jobs is absent.
    EXPECT_EQ(r.out, Echo(path, "", 8000, c.brief));
    // Skipped links, pipes and trees with nothing to select must pass without a message, and still
    // end with status 0.
    EXPECT_EQ(r.err, kStart + kDone);
    EXPECT_EQ(r.status, 0);

    std::string want;
    if (c.brief) {
      std::vector<std::string> ids;
      for (const auto& w : c.want) ids.push_back(GitHashObject(tmp.Sub(w.file)));
      want = BriefReport(ids);
    } else {
      std::vector<Entry> entries;
      for (const auto& w : c.want) {
        auto it = std::find_if(mtimes.begin(), mtimes.end(),
                               [&](const auto& m) { return m.first == w.file; });
        // Stops on a Want whose file is not spelled exactly as in c.files; going on would
        // dereference the end iterator.
        ASSERT_NE(it, mtimes.end()) << w.file;
        entries.push_back({LocalTime(it->second), w.file_path, GitHashObject(tmp.Sub(w.file))});
      }
      want = DetailedReport(entries);
    }
    EXPECT_EQ(ReadFile(tmp.Sub(kReport)), want);
  }
}

// ---------------------------------------------------------------------------
// What -exclude leaves out.

TEST(E2eExclude, LeavesOutWhatThePatternsMatch) {
  const std::vector<std::string> files = {"t/a.so",         "t/e.bin",        "t/sub/b.so",
                                          "t/sub/deep/c.so", "t/x/sub/d.so", "t/x/y.so"};
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> want;  // below t
  };
  const std::vector<Case> cases = {
      {{}, {"a.so", "e.bin", "sub/b.so", "sub/deep/c.so", "x/sub/d.so", "x/y.so"}},
      {{"nothing"}, {"a.so", "e.bin", "sub/b.so", "sub/deep/c.so", "x/sub/d.so", "x/y.so"}},
      {{"sub"}, {"a.so", "e.bin", "x/y.so"}},
      {{"/sub"}, {"a.so", "e.bin", "x/sub/d.so", "x/y.so"}},
      {{"*.so"}, {"e.bin"}},
      {{"sub/deep"}, {"a.so", "e.bin", "sub/b.so", "x/sub/d.so", "x/y.so"}},
      {{"**/deep", "e.*"}, {"a.so", "sub/b.so", "x/sub/d.so", "x/y.so"}},
      {{"x/"}, {"a.so", "e.bin", "sub/b.so", "sub/deep/c.so"}},
      {{"x/*/d.s?"}, {"a.so", "e.bin", "sub/b.so", "sub/deep/c.so", "x/y.so"}},
      {{"t"}, {"a.so", "e.bin", "sub/b.so", "sub/deep/c.so", "x/sub/d.so", "x/y.so"}},
  };
  TempDir tmp;
  for (const std::string& f : files) {
    WriteFile(tmp.Sub(f), f);
    SetMtime(tmp.Sub(f), 1500000000);
  }
  for (const Case& c : cases) {
    std::string echo = Echo("t", "", 8000, false);
    std::vector<std::string> args = {"-path", "t", "-brief=false"};
    for (const std::string& p : c.patterns) {
      args.insert(args.end(), {"-exclude", p});
      echo += "exclude:  " + p + "\n";
    }
    SCOPED_TRACE(::testing::PrintToString(c.patterns));
    RunResult r = Tessary(args, tmp.path());
    EXPECT_EQ(r.out, echo);
    EXPECT_EQ(r.err, kStart + kDone);
    EXPECT_EQ(r.status, 0);
    std::vector<Entry> entries;
    for (const std::string& w : c.want) {
      entries.push_back({LocalTime(1500000000), w, GitHashObject(tmp.Sub("t/" + w))});
    }
    EXPECT_EQ(ReadFile(tmp.Sub(kReport)), DetailedReport(entries));
  }
}

// Whether the directory `dir` is opened while `run` runs, as inotify tells.
bool OpensDirectory(const std::string& dir, const std::function<void()>& run) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  EXPECT_GE(fd, 0);
  EXPECT_GE(::inotify_add_watch(fd, dir.c_str(), IN_OPEN), 0) << dir;
  run();
  alignas(struct inotify_event) char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0;
}

TEST(E2eExclude, AnExcludedDirectoryIsNotOpened) {
  TempDir tmp;
  WriteFile(tmp.Sub("t/a.so"), "a");
  WriteFile(tmp.Sub("t/skip/b.so"), "b");
  for (const bool excluded : {false, true}) {
    SCOPED_TRACE(excluded ? "excluded" : "not excluded");
    std::vector<std::string> args = {"-path", "t"};
    if (excluded) args.insert(args.end(), {"-exclude", "/skip"});
    RunResult r;
    EXPECT_EQ(OpensDirectory(tmp.Sub("t/skip"), [&] { r = Tessary(args, tmp.path()); }),
              !excluded);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST(E2eExclude, AnExcludedDirectoryIsNoWalkError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  TempDir tmp;
  const std::string t = tmp.Sub("t");
  WriteFile(t + "/a.so", "a");
  WriteFile(t + "/locked/b.so", "b");
  ASSERT_EQ(::chmod((t + "/locked").c_str(), 0), 0);
  RunResult r = Tessary({"-path", "t", "-exclude", "locked"}, tmp.path());
  ::chmod((t + "/locked").c_str(), 0755);
  EXPECT_EQ(r.out, Echo("t") + "exclude:  locked\n");
  EXPECT_EQ(r.err, kStart + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(tmp.Sub(kReport)), BriefReport({GitHashObject(t + "/a.so")}));
}

// ---------------------------------------------------------------------------
// Replacing an earlier report.

constexpr char kEarlierBytes[] = "earlier report\n\0\x01\x02 kept as is";
// The length is passed because the bytes hold a zero, at which construction from a bare pointer
// would stop. Subtracting 1 drops the terminator that the compiler adds.
const std::string kEarlier(kEarlierBytes, sizeof kEarlierBytes - 1);

// Covers both destinations, the working directory and -out_path. The earlier content is unlike a
// report, so an append or a partial overwrite would show in the comparison.
TEST(E2eReplace, GoodRunReplacesEarlierReport) {
  TempDir tmp;
  WriteFile(tmp.Sub("t/x.so"), "x");
  WriteFile(tmp.Sub(kReport), kEarlier);
  WriteFile(tmp.Sub("out/" + kReport), kEarlier);
  const std::string want = BriefReport({GitHashObject(tmp.Sub("t/x.so"))});

  RunResult r = Tessary({"-path", "t"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(tmp.Sub(kReport)), want);
  // A complete listing also proves that the run leaves no temporary file beside the report.
  EXPECT_EQ(ListDir(tmp.path()), (std::vector<std::string>{kReport, "out", "t"}));

  r = Tessary({"-path", "t", "-out_path", "out"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(tmp.Sub("out/" + kReport)), want);
  EXPECT_EQ(ListDir(tmp.Sub("out")), std::vector<std::string>{kReport});
}

// These runs panic before the report is replaced, so the old bytes must survive in both places,
// whichever one the run was aimed at. The listings rule out half-written leftovers.
TEST(E2eReplace, AbortedRunKeepsEarlierReport) {
  const std::vector<std::vector<std::string>> cases = {
      {"-path", "t", "-jobs", "10000"},
      {"-path", "t", "-jobs", "0"},
      {"-path", "missing"},
      {"-path", "t", "-out_path", "out", "-jobs", "10000"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempDir tmp;
    WriteFile(tmp.Sub("t/x.so"), "x");
    WriteFile(tmp.Sub(kReport), kEarlier);
    WriteFile(tmp.Sub("out/" + kReport), kEarlier);

    RunResult r = Tessary(args, tmp.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(ReadFile(tmp.Sub(kReport)), kEarlier);
    EXPECT_EQ(ReadFile(tmp.Sub("out/" + kReport)), kEarlier);
    EXPECT_EQ(ListDir(tmp.path()), (std::vector<std::string>{kReport, "out", "t"}));
    EXPECT_EQ(ListDir(tmp.Sub("out")), std::vector<std::string>{kReport});
  }
}

// ---------------------------------------------------------------------------
// The output directory.

TEST(E2eOutDir, MissingNestedDirIsCreated) {
  TempDir tmp;
  WriteFile(tmp.Sub("t/x.so"), "x");
  RunResult r = Tessary({"-path", "t", "-out_path", "new/a/b"}, tmp.path());
  EXPECT_EQ(r.out, Echo("t", "new/a/b"));
  EXPECT_EQ(r.err, kStart + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(tmp.Sub("new/a/b/" + kReport)),
            BriefReport({GitHashObject(tmp.Sub("t/x.so"))}));
  EXPECT_EQ(ListDir(tmp.Sub("new/a/b")), std::vector<std::string>{kReport});
  EXPECT_EQ(ListDir(tmp.path()), (std::vector<std::string>{"new", "t"}));
}

TEST(E2eOutDir, AbsoluteOutPath) {
  TempDir tmp;
  WriteFile(tmp.Sub("t/x.so"), "x");
  SetMtime(tmp.Sub("t/x.so"), 1234567890);
  // The space in the name checks that the path reaches both the echo and the file system in one
  // piece.
  const std::string out = tmp.Sub("out dir");
  RunResult r = Tessary({"-path", "t", "-out_path", out, "-brief=false"}, tmp.path());
  EXPECT_EQ(r.out, Echo("t", out, 8000, false));
  EXPECT_EQ(r.err, kStart + kDone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(out + "/" + kReport),
            DetailedReport({{LocalTime(1234567890), "x.so", GitHashObject(tmp.Sub("t/x.so"))}}));
  EXPECT_EQ(ListDir(tmp.path()), (std::vector<std::string>{"out dir", "t"}));
}

// Fixes the order of the start-up steps: the settings are echoed, the output directory is made,
// and then the jobs limit is checked. The aborted run therefore leaves an empty directory behind,
// and moving the check earlier would break this test.
TEST(E2eOutDir, CreatedBeforeJobsLimitAborts) {
  TempDir tmp;
  WriteFile(tmp.Sub("t/x.so"), "x");
  RunResult r = Tessary({"-path", "t", "-out_path", "new/dir", "-jobs", "10000"}, tmp.path());
  EXPECT_EQ(r.out, Echo("t", "new/dir", 10000));
  EXPECT_EQ(r.err, kStart + "panic: 请将jobs数量控制在1w以内. jobs: 10000\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(IsDir(tmp.Sub("new/dir")));
  EXPECT_EQ(ListDir(tmp.Sub("new/dir")), std::vector<std::string>{});
  EXPECT_FALSE(Exists(tmp.Sub(kReport)));
}

// ---------------------------------------------------------------------------
// Read errors.

TEST(E2eErrors, UnreadableSubdirectory) {
  if (::geteuid() == 0) TESSARY_SKIP_UNLESS("unprivileged", "root reads every directory");
  TempDir tmp;
  const std::string t = tmp.Sub("t");
  WriteFile(t + "/a.so", "a");
  WriteFile(t + "/sub/b.so", "b");
  WriteFile(tmp.Sub(kReport), kEarlier);
  ASSERT_EQ(::chmod((t + "/sub").c_str(), 0), 0);

  RunResult r = Tessary({"-path", t}, tmp.path());
  ::chmod((t + "/sub").c_str(), 0755);
  EXPECT_EQ(r.out, Echo(t) + "Error:  open " + t + "/sub: permission denied\n");
  EXPECT_EQ(r.err, kStart + "panic: open " + t + "/sub: permission denied\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadFile(tmp.Sub(kReport)), kEarlier);
  EXPECT_EQ(ListDir(tmp.path()), (std::vector<std::string>{kReport, "t"}));
}

// ---------------------------------------------------------------------------
// The report does not depend on the number of jobs.

TEST(E2eJobs, SameReportForAnyJobCount) {
  // Makes 320 files in ten directories plus one nested library in each. Three of the five kinds
  // are selected, 192 files, so with the nested ones the detailed report has 202 entries.
  TempDir tmp;
  std::vector<std::pair<std::string, time_t>> selected;  // in list order
  char name[64];
  for (int d = 0; d < 10; ++d) {
    for (int i = 0; i < 32; ++i) {
      // Numbers the files across directories and decides kind, content and time. For d = 1 and i =
      // 3, n is 35: 35 % 5 picks the first case, the file is t/d1/f003.so, the content "library 0"
      // and the time 1600034195.
      const int n = d * 32 + i;
      std::string content;
      bool pick = true;
      switch (n % 5) {
        case 0:  // white-listed suffix, repeated contents
          std::snprintf(name, sizeof name, "t/d%d/f%03d.so", d, i);
          content = "library " + std::to_string(n % 7);
          break;
        case 1:  // ELF without suffix
          std::snprintf(name, sizeof name, "t/d%d/f%03d", d, i);
          content = kElf + std::to_string(n % 11);
          break;
        case 2:  // text
          std::snprintf(name, sizeof name, "t/d%d/f%03d.conf", d, i);
          content = "text " + std::to_string(n);
          pick = false;
          break;
        case 3:  // black-listed ELF
          std::snprintf(name, sizeof name, "t/d%d/f%03d.txt", d, i);
          content = kElf + "txt";
          pick = false;
          break;
        default:  // zero byte, repeated contents
          std::snprintf(name, sizeof name, "t/d%d/f%03d.data", d, i);
          // The explicit length 5 keeps the zero byte, which is what gets a .data file selected.
          content = std::string("data\0", 5) + std::to_string(n % 13);
          break;
      }
      WriteFile(tmp.Sub(name), content);
      SetMtime(tmp.Sub(name), 1600000000 + n * 977);
      // Creation order doubles as report order: the file numbers are padded to three digits and
      // the directories have one. An eleventh directory, d10, would sort before d2 and break this.
      if (pick) selected.emplace_back(name, 1600000000 + n * 977);
    }
    // A nested directory, listed after the files of d (its name sorts last).
    std::snprintf(name, sizeof name, "t/d%d/z/lib.so", d);
    WriteFile(tmp.Sub(name), "nested " + std::to_string(d % 4));
    SetMtime(tmp.Sub(name), 1700000000 + d);
    selected.emplace_back(name, 1700000000 + d);
  }

  std::vector<std::string> ids;
  std::vector<Entry> entries;
  std::set<std::string> seen;
  for (const auto& [rel, mtime] : selected) {
    std::string id = GitHashObject(tmp.Sub(rel));
    // Drops the leading "t/", as the report gives paths relative to the scan path.
    entries.push_back({LocalTime(mtime), rel.substr(2), id});
    // insert().second is true the first time an id is seen, so ids keeps first occurrences in list
    // order, just as the brief report does.
    if (seen.insert(id).second) ids.push_back(id);
  }
  // Makes sure the data really contains repeats. The selected contents have at most 7 + 11 + 13 +
  // 4 = 35 distinct values for 202 entries.
  ASSERT_LT(ids.size(), entries.size());
  const std::string want_brief = BriefReport(ids);
  const std::string want_detailed = DetailedReport(entries);

  // One job gives a sequential reference, the empty list uses the default, and 7 divides the files
  // unevenly. Brief and detailed runs alternate over the same report file, so a run that wrote
  // nothing would leave the other format behind and fail.
  for (const std::vector<std::string>& jobs : {std::vector<std::string>{"-jobs", "1"},
                                              std::vector<std::string>{},
                                              std::vector<std::string>{"-jobs", "7"}}) {
    SCOPED_TRACE(::testing::PrintToString(jobs));
    std::vector<std::string> args = {"-path", "t"};
    args.insert(args.end(), jobs.begin(), jobs.end());
    RunResult r = Tessary(args, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(tmp.Sub(kReport)), want_brief);

    args.push_back("-brief=false");
    r = Tessary(args, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(tmp.Sub(kReport)), want_detailed);
  }
}

// The entries of the directory `dir`; none when it cannot be read.
int CountEntries(const std::string& dir) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// The threads a run of the binary with `args` in `cwd` has once it holds
// `files` of the files in `cwd`/t open at once, when all its workers are at
// work; -1 when it ends before. Its result in `*r`.
int ThreadsAtWork(const std::vector<std::string>& args, const std::string& cwd, int files,
                  RunResult* r) {
  std::vector<std::string> argv = {TessaryBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child = Spawn(argv, cwd);
  const std::string proc = "/proc/" + std::to_string(child.pid);
  const std::string in_t = cwd + "/t/";
  int threads = -1;
  for (;;) {
    // A process that has ended, not reaped yet, holds no files.
    const std::string stat = ReadFile(proc + "/stat");
    const size_t state = stat.rfind(") ");
    if (state == std::string::npos || stat[state + 2] == 'Z') break;
    int open = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::error_code link_ec;
      const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
      if (!link_ec && target.compare(0, in_t.size(), in_t) == 0) ++open;
    }
    if (open >= files) {
      threads = CountEntries(proc + "/task");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  *r = Finish(&child);
  return threads;
}

// -jobs limits the files at work at once, so the workers: one more job, one
// more worker, up to the processors (there are at least two).
TEST(E2eJobs, JobsLimitTheWorkers) {
  const TempDir tmp(uint64_t{2} << 30);
  for (const char* f : {"t/a.bin", "t/b.bin"}) {
    WriteFile(tmp.Sub(f), "");
    std::filesystem::resize_file(tmp.Sub(f), uintmax_t{1} << 30);  // long enough to be seen
  }
  RunResult r;
  const int one = ThreadsAtWork({"-path", "t", "-jobs", "1"}, tmp.path(), 1, &r);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GT(one, 0) << "no file was hashed";
  const int two = ThreadsAtWork({"-path", "t", "-jobs", "2"}, tmp.path(), 2, &r);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GT(two, 0) << "the two files were not hashed at once";
  EXPECT_EQ(two - one, 1) << one << " threads with one job, " << two << " with two";
}

}  // namespace
}  // namespace tessary::testing
