// End-to-end runs of tessary-report on reports that tessary wrote: standard
// output, standard error and the exit status, exactly.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "test_util.h"

namespace tessary::testing {
namespace {

// Sets an environment variable, which the programs run inherit, for its
// scope. tzset follows each change, so that this process sees a TZ too.
class ScopedEnv {
 public:
  // Keeps the pointer to name, not a copy, so the name must outlive the object; the tests here
  // pass string literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, because setenv may overwrite or release the
    // storage that getenv pointed to.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value, 1);
    ::tzset();
  }
  // Puts back what the constructor found. A variable that was not set is removed again, not left
  // as an empty string, since programs can tell the two apart. Nested objects unwind in reverse
  // order, so an inner change is undone before an outer one.
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
    ::tzset();
  }
  // A copy would restore the variable a second time, at the end of its own scope, so copying is
  // ruled out.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  // Tells a variable that was set to an empty string from one that was not set: old_ is empty in
  // both cases.
  bool had_ = false;
};

// Two builds of one small tree that differ in one library, scanned in both
// modes: build1/ and build2/, reports in r1/, r2/ (detailed) and b1/, b2/
// (brief).
class ReportToolE2E : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so a test may add files to dir_ without
  // touching another test's tree. If a scan fails here, its fatal failure makes GoogleTest skip
  // the test body.
  void SetUp() override {
    for (const char* b : {"build1", "build2"}) {
      // The literal is split because a hex escape takes in as many hex digits as follow, and the E
      // of ELF is one. The length 9 is the byte \x7f plus the eight characters of "ELF tool".
      WriteFile(dir_.Sub(std::string(b) + "/bin/tool"), std::string("\x7f" "ELF tool", 9));
      WriteFile(dir_.Sub(std::string(b) + "/lib/libfoo.so"), "foo 1.0");
      // Not expected in any report: the check of r2 further down, which allows just lib/libfoo.so,
      // lists bin/tool and lib/libbar.so but not this file.
      WriteFile(dir_.Sub(std::string(b) + "/doc/notes.txt"), "text");
    }
    // The two versions have the same name and the same length and differ in their last character,
    // so it takes the contents to tell them apart.
    WriteFile(dir_.Sub("build1/lib/libbar.so"), "bar 1.0");
    WriteFile(dir_.Sub("build2/lib/libbar.so"), "bar 1.1");
    Scan("build1", "r1", false);
    Scan("build2", "r2", false);
    Scan("build1", "b1", true);
    Scan("build2", "b2", true);
    // The expected ids are computed from the files themselves, so the contents above can change
    // without any hash in the tests having to be edited.
    old_bar_ = GitHashObject(dir_.Sub("build1/lib/libbar.so"));
    new_bar_ = GitHashObject(dir_.Sub("build2/lib/libbar.so"));
  }

  // Scans a tree and leaves the report in out/about_binary.json, with both paths relative to dir_.
  // The scanner is brief unless told otherwise, so it is the detailed mode that needs a flag. The
  // ASSERT returns from this helper alone: a test body that calls Scan records the failure and
  // goes on.
  void Scan(const std::string& tree, const std::string& out, bool brief) {
    std::vector<std::string> argv = {TessaryBinary(), "-path", tree, "-out_path", out};
    if (!brief) argv.push_back("-brief=false");
    // Run is qualified because GoogleTest's Test class has a private member of that name, which an
    // unqualified call from a fixture would find first.
    const RunResult r = testing::Run(argv, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Runs the report tool with dir_ as its working directory. The tests can therefore pass short
  // relative names and expect the same names, without the temporary path, in its messages.
  RunResult Report(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TessaryReportBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::Run(argv, dir_.path());
  }

  TempDir dir_;
  // The ids of libbar.so in build1 and in build2, set at the end of SetUp; most expected outputs
  // are put together from them.
  std::string old_bar_, new_bar_;
};

TEST_F(ReportToolE2E, DiffOfTwoBuilds) {
  RunResult r = Report({"diff", "r1/about_binary.json", "r2/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "M\tlib/libbar.so\t" + old_bar_ + ".." + new_bar_ + "\n");
  EXPECT_EQ(r.err, "");

  r = Report({"diff", "--json", "r1/about_binary.json", "r2/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\n  \"added\": [],\n  \"changed\": [\n    {\n      \"new\": \"" + new_bar_ +
                       "\",\n      \"old\": \"" + old_bar_ +
                       "\",\n      \"path\": \"lib/libbar.so\"\n    }\n  ],\n  \"removed\": [],\n"
                       "  \"renamed\": []\n}\n");
  EXPECT_EQ(r.err, "");

  // Brief reports, and one of each, compare ids.
  const std::string ids = old_bar_ < new_bar_ ? "D\t" + old_bar_ + "\nA\t" + new_bar_ + "\n"
                                              : "A\t" + new_bar_ + "\nD\t" + old_bar_ + "\n";
  // A brief and a detailed report: with a note that the paths are not.
  const std::string note = " a detailed one: only their ids are compared, not their paths\n";
  for (
      const auto& [a, b, err] : std::vector<std::tuple<std::string, std::string, std::string>>{
          {"b1", "b2", ""},
          {"r1", "b2",
           "tessary-report: note: b2/about_binary.json is a brief report and r1/about_binary.json" +
               note},
          {"b1", "r2",
           "tessary-report: note: b1/about_binary.json is a brief report and r2/about_binary.json" +
               note}}) {
    r = Report({"diff", a + "/about_binary.json", b + "/about_binary.json"});
    EXPECT_EQ(r.status, 1) << a << " " << b;
    EXPECT_EQ(r.out, ids) << a << " " << b;
    EXPECT_EQ(r.err, err) << a << " " << b;
  }
}

TEST_F(ReportToolE2E, TheSameIsStatusZeroAndNoOutput) {
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"r1", "r1"}, {"b2", "b2"}, {"r2", "b2"}}) {
    RunResult r = Report({"diff", a + "/about_binary.json", b + "/about_binary.json"});
    EXPECT_EQ(r.status, 0) << a << " " << b;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, a == "r2"
                         ? "tessary-report: note: b2/about_binary.json is a brief report and "
                           "r2/about_binary.json a detailed one: only their ids are compared, "
                           "not their paths\n"
                         : "");
    r = Report({"diff", "--json", a + "/about_binary.json", b + "/about_binary.json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"added\": []"), std::string::npos) << r.out;
  }
}

TEST_F(ReportToolE2E, MovedFile) {
  WriteFile(dir_.Sub("build3/bin/tool"), std::string("\x7f" "ELF tool", 9));
  WriteFile(dir_.Sub("build3/lib/libfoo.so"), "foo 1.0");
  // The contents are those of build1's libbar.so, so the same id turns up at a new path and the
  // pair becomes one R line in place of a D and an A. build3 has no doc/notes.txt, and that gives
  // no line either.
  WriteFile(dir_.Sub("build3/lib64/libbar.so"), "bar 1.0");
  Scan("build3", "r3", false);
  const RunResult r = Report({"diff", "r1/about_binary.json", "r3/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "R\tlib/libbar.so\tlib64/libbar.so\n");
  EXPECT_EQ(r.err, "");
}

// build1's lib/ moved to usr/lib/ in build4, and libbar.so changed on the
// way: libfoo.so's move shows the folder's.
TEST_F(ReportToolE2E, MovedAndChangedMappedAndCounted) {
  WriteFile(dir_.Sub("build4/bin/tool"), std::string("\x7f" "ELF tool", 9));
  WriteFile(dir_.Sub("build4/usr/lib/libfoo.so"), "foo 1.0");
  WriteFile(dir_.Sub("build4/usr/lib/libbar.so"), "bar 1.1");
  Scan("build4", "r4", false);
  const std::string foo = GitHashObject(dir_.Sub("build4/usr/lib/libfoo.so"));
  const std::string r1 = "r1/about_binary.json", r4 = "r4/about_binary.json";
  const std::string bar_ids = old_bar_ + ".." + new_bar_;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"diff", r1, r4},
       "RM\tlib/libbar.so\tusr/lib/libbar.so\t" + bar_ids +
           "\nR\tlib/libfoo.so\tusr/lib/libfoo.so\n"},
      {{"diff", "-l", r1, r4},
       "RM\tlib/libbar.so\tusr/lib/libbar.so\t" + bar_ids +
           "\nR\tlib/libfoo.so\tusr/lib/libfoo.so\t" + foo + "\n"},
      {{"diff", "--map", "lib=usr/lib", r1, r4},
       "M\tlib/libbar.so\tusr/lib/libbar.so\t" + bar_ids + "\n"},
      {{"diff", "--stat", r1, r4},
       "A\t0\tadded\nD\t0\tremoved\nM\t0\tchanged\nR\t1\trenamed\nRM\t1\tmoved and changed\n"},
      {{"diff", "--stat", "--json", "--map=lib/=usr/lib", r1, r4},
       "{\n  \"added\": 0,\n  \"changed\": 1,\n  \"removed\": 0,\n  \"renamed\": 0,\n"
       "  \"renamed_changed\": 0\n}\n"},
      {{"diff", "--json", r1, r4},
       "{\n  \"added\": [],\n  \"changed\": [],\n  \"removed\": [],\n  \"renamed\": [\n    {\n"
       "      \"hashcode\": \"" +
           foo +
           "\",\n      \"new_path\": \"usr/lib/libfoo.so\",\n"
           "      \"old_path\": \"lib/libfoo.so\"\n    }\n  ],\n  \"renamed_changed\": [\n    {\n"
           "      \"new\": \"" +
           new_bar_ +
           "\",\n      \"new_path\": \"usr/lib/libbar.so\",\n"
           "      \"old\": \"" +
           old_bar_ + "\",\n      \"old_path\": \"lib/libbar.so\"\n    }\n  ]\n}\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Report(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, "") << c.args[1];
  }
  // Files mapped one by one; the same file at its new path is no line.
  RunResult r = Report({"diff", "--map", "lib/libfoo.so=usr/lib/libfoo.so", "--map",
                        "lib/libbar.so=usr/lib/libbar.so", r1, r4});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "M\tlib/libbar.so\tusr/lib/libbar.so\t" + bar_ids + "\n");
  EXPECT_EQ(r.err, "");
  // Brief reports have no paths to map.
  r = Report({"diff", "--stat", "--map", "lib=usr/lib", "b1/about_binary.json", r4});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "A\t1\tadded\nD\t1\tremoved\n");
  EXPECT_EQ(r.err,
            "tessary-report: note: b1/about_binary.json is a brief report and " + r4 +
                " a detailed one: only their ids are compared, not their paths, and --map has "
                "no effect\n");
  // A value that is not a map is trouble, before any report is read.
  r = Report({"diff", "--map", "lib", "missing.json", r4});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "tessary-report: diff: --map lib: expected OLD=NEW, a folder or file of the old report "
            "and what it is in the new one\n");
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1, 27), "usage: tessary-report diff ");
}

TEST_F(ReportToolE2E, SbomIsTheSameEveryRun) {
  const RunResult a = Report({"sbom", "r1/about_binary.json"});
  const RunResult b = Report({"sbom", "r1/about_binary.json"});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out.find("\"gitoid:blob:sha1:" + old_bar_ + "\""), std::string::npos);
  EXPECT_NE(a.out.find("\"swh:1:cnt:" + old_bar_ + "\""), std::string::npos);
  EXPECT_EQ(a.out.find("timestamp"), std::string::npos);
  EXPECT_EQ(a.out.find("hashes"), std::string::npos);
  // Another report, another serial number.
  const RunResult c = Report({"sbom", "r2/about_binary.json"});
  const auto serial = [](const std::string& doc) {
    const size_t at = doc.find("\"serialNumber\": ");
    return at == std::string::npos ? std::string() : doc.substr(at, 62);
  };
  EXPECT_NE(serial(a.out), "");
  EXPECT_NE(serial(a.out), serial(c.out));

  ::setenv("SOURCE_DATE_EPOCH", "1714555800", 1);
  const RunResult t = Report({"sbom", "--timestamp", "r1/about_binary.json"});
  ::setenv("SOURCE_DATE_EPOCH", "yesterday", 1);
  const RunResult bad = Report({"sbom", "--timestamp", "r1/about_binary.json"});
  ::unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(t.status, 0);
  EXPECT_NE(t.out.find("    \"timestamp\": \"2024-05-01T09:30:00Z\",\n"), std::string::npos);
  EXPECT_EQ(serial(t.out), serial(a.out));
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "tessary-report: SOURCE_DATE_EPOCH=yesterday is not a whole number of seconds\n");
}

// The report's times are local: the same tree scanned in two zones gives
// two reports, and one document.
TEST_F(ReportToolE2E, SbomIsTheSameInEveryTimeZone) {
  for (const auto& [zone, out] : {std::pair{"UTC", "utc"}, {"Pacific/Chatham", "chatham"}}) {
    const ScopedEnv tz("TZ", zone);
    Scan("build1", out, false);
  }
  const std::string utc = "utc/about_binary.json", chatham = "chatham/about_binary.json";
  ASSERT_NE(ReadFile(dir_.Sub(utc)), ReadFile(dir_.Sub(chatham)));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--name", "platform", "--version", "1"}}) {
    std::vector<std::string> args = {"sbom"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(utc);
    const RunResult a = Report(args);
    args.back() = chatham;
    const RunResult b = Report(args);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
  }
}

// tessary writes each byte of a name that is not valid UTF-8 as U+FFFD, so
// "lib\xfe.so" and "lib\xff.so" are one path in its report, twice.
TEST_F(ReportToolE2E, NamesThatAreOnePathInTheReport) {
  // No split literal is needed here: the full stop after \xfe and \xff is not a hex digit, so the
  // escape ends there.
  const std::string fe = "lib/lib\xfe.so", ff = "lib/lib\xff.so";
  WriteFile(dir_.Sub("u1/" + fe), "fe 1");
  WriteFile(dir_.Sub("u1/" + ff), "ff 1");
  WriteFile(dir_.Sub("u2/" + fe), "fe 1");
  // u2 changes the second file, u3 leaves it out and u4 swaps the contents of the two, while the
  // paths in the reports stay alike.
  WriteFile(dir_.Sub("u2/" + ff), "ff 2");
  WriteFile(dir_.Sub("u3/" + fe), "fe 1");
  WriteFile(dir_.Sub("u4/" + fe), "ff 1");  // the contents swapped
  WriteFile(dir_.Sub("u4/" + ff), "fe 1");
  for (const char* u : {"u1", "u2", "u3", "u4"}) Scan(u, std::string("r") + u, false);
  const std::string fe1 = GitHashObject(dir_.Sub("u1/" + fe));
  const std::string ff1 = GitHashObject(dir_.Sub("u1/" + ff));
  const std::string ff2 = GitHashObject(dir_.Sub("u2/" + ff));
  // The names are in byte order in the report: \xfe first.
  const std::string path = "lib/lib\\ufffd.so";
  const std::string report = ReadFile(dir_.Sub("ru1/about_binary.json"));
  // Path and id are searched for as one string, so this shows that both files are there under the
  // one path. If they were not, the diffs below would not test duplicate paths, hence ASSERT.
  ASSERT_NE(report.find("\"file_path\": \"" + path + "\",\n      \"hashcode\": \"" + fe1),
            std::string::npos) << report;
  ASSERT_NE(report.find("\"file_path\": \"" + path + "\",\n      \"hashcode\": \"" + ff1),
            std::string::npos) << report;

  // The path as diff writes it, in text and in JSON: U+FFFD is printable.
  const std::string text_path = "lib/lib\xEF\xBF\xBD.so";
  struct Case {
    std::string old_report, new_report;
    int status;
    std::string out;
  };
  // Entries that share a path must not overwrite each other. From ru1 to ru2, fe1 is on both sides
  // and ff1 becomes ff2, which is one M. Against ru3 the entry ff1 is left over, a D, or an A the
  // other way round. ru4 holds the same two ids in the other order, and that is two changes, fe1
  // to ff1 and ff1 to fe1, not an equal pair.
  const std::vector<Case> cases = {
      {"ru1", "ru1", 0, ""},
      {"ru1", "ru2", 1, "M\t" + text_path + "\t" + ff1 + ".." + ff2 + "\n"},
      {"ru1", "ru3", 1, "D\t" + text_path + "\n"},
      {"ru3", "ru1", 1, "A\t" + text_path + "\n"},
      {"ru1", "ru4", 1,
       "M\t" + text_path + "\t" + fe1 + ".." + ff1 + "\nM\t" + text_path + "\t" + ff1 + ".." +
           fe1 + "\n"},
  };
  for (const Case& c : cases) {
    const RunResult r =
        Report({"diff", c.old_report + "/about_binary.json", c.new_report + "/about_binary.json"});
    EXPECT_EQ(r.status, c.status) << c.old_report << " " << c.new_report;
    EXPECT_EQ(r.out, c.out) << c.old_report << " " << c.new_report;
    EXPECT_EQ(r.err, "") << c.old_report << " " << c.new_report;
  }
  RunResult r = Report({"diff", "--json", "ru1/about_binary.json", "ru3/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  // The text line for this pair shows just the path; here the hashcode tells which of the two
  // files is gone.
  EXPECT_EQ(r.out, "{\n  \"added\": [],\n  \"changed\": [],\n  \"removed\": [\n    {\n"
                   "      \"hashcode\": \"" + ff1 + "\",\n      \"path\": \"" + text_path + "\"\n"
                   "    }\n  ],\n  \"renamed\": []\n}\n");
  EXPECT_EQ(r.err, "");

  // Each file is a component; the second gets a bom-ref of its own.
  r = Report({"sbom", "ru1/about_binary.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The string runs from the opening of the list to the key after it, so a third component, or
  // another order of the two, would fail the test. The suffix #2 keeps the second reference apart
  // from the first.
  const std::string components = "  \"components\": [\n" + SbomComponent(text_path, fe1) +
                                 ",\n" + SbomComponent(text_path, ff1, text_path + "#2") +
                                 "\n  ],\n  \"metadata\"";
  EXPECT_NE(r.out.find(components), std::string::npos) << r.out;
}

// A name with a C1 control or a bidirectional override would change what
// a terminal shows of the line: such paths are quoted, as control
// characters are.
TEST_F(ReportToolE2E, PathsWithControlsAreQuoted) {
  WriteFile(dir_.Sub("q/lib/nel\xC2\x85.so"), "nel");
  WriteFile(dir_.Sub("q/lib/evil\xE2\x80\xAEos.so"), "evil");
  WriteFile(dir_.Sub("q/lib/tab\there.so"), "tab");
  WriteFile(dir_.Sub("q/lib/plain\xC2\xA9.so"), "plain");
  Scan("q", "rq", false);
  // An empty folder scans without error to a report with no files, so each file of q shows up as
  // added.
  ASSERT_EQ(::mkdir(dir_.Sub("none").c_str(), 0755), 0);
  Scan("none", "rnone", false);
  RunResult r = Report({"diff", "rnone/about_binary.json", "rq/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  // The order is that of the paths themselves: evil, nel, plain, tab. The quotes play no part, or
  // the unquoted line would not stand third.
  EXPECT_EQ(r.out,
            "A\t\"lib/evil\\u202eos.so\"\n"
            "A\t\"lib/nel\\u0085.so\"\n"
            "A\tlib/plain\xC2\xA9.so\n"
            "A\t\"lib/tab\\there.so\"\n");
  EXPECT_EQ(r.err, "");
  // The same from escapes in the report's text.
  WriteFile(dir_.Sub("escaped.json"),
            "{\"build\": [{\"created_time\": \"\", \"file_path\": \"a\\u009f\\u2066b\", "
            "\"hashcode\": \"" + old_bar_ + "\"}], \"metadata\": {\"tool_version\": \"v0.1\"}}");
  r = Report({"diff", "escaped.json", "rnone/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "D\t\"a\\u009f\\u2066b\"\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ReportToolE2E, TimestampsUpToTheLastOneRfc3339CanWrite) {
  struct Case {
    std::string epoch;
    int status;
    std::string timestamp;  // when written
    std::string err;
  };
  // The shared end of the messages for values past the limit; each case puts its own value in
  // front.
  const std::string after =
      " is after 9999-12-31T23:59:59Z, the last time a timestamp can hold\n";
  // The middle two values are one second apart, on either side of the limit, since RFC 3339 years
  // have four digits. The last one still fits in 64 bits, so it must meet the same range check and
  // not an overflow.
  const std::vector<Case> cases = {
      {"0", 0, "1970-01-01T00:00:00Z", ""},
      {"253402300799", 0, "9999-12-31T23:59:59Z", ""},
      {"253402300800", 2, "", "tessary-report: SOURCE_DATE_EPOCH=253402300800" + after},
      {"999999999999999999", 2, "", "tessary-report: SOURCE_DATE_EPOCH=999999999999999999" + after},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so the variable is back to its former state before the next one.
    const ScopedEnv epoch("SOURCE_DATE_EPOCH", c.epoch.c_str());
    const RunResult r = Report({"sbom", "--timestamp", "r1/about_binary.json"});
    EXPECT_EQ(r.status, c.status) << c.epoch;
    EXPECT_EQ(r.err, c.err) << c.epoch;
    // An empty timestamp marks a refused value, for which standard output must stay empty.
    if (c.timestamp.empty()) {
      EXPECT_EQ(r.out, "") << c.epoch;
    } else {
      EXPECT_NE(r.out.find("    \"timestamp\": \"" + c.timestamp + "\",\n"), std::string::npos)
          << c.epoch << "\n" << r.out;
    }
  }
}

// The other tests run in the machine's zone, UTC, where a time in local
// time would pass for one in UTC; these zones are ahead of UTC by hours and
// minutes, and there the time is already the next day.
TEST_F(ReportToolE2E, TimestampIsUtcInAnyTimeZone) {
  // Half an hour before midnight UTC. India is 5:30 ahead and the Chatham Islands are 12:45 ahead
  // at this date, so local clocks show 05:00 and 12:15 on 1 May.
  const ScopedEnv epoch("SOURCE_DATE_EPOCH", "1714519800");  // 2024-04-30T23:30:00Z
  for (const char* zone : {"Asia/Kolkata", "Pacific/Chatham"}) {
    // Sets the zone for the tool and, through tzset, for the localtime_r call below, which need
    // not look at TZ by itself.
    const ScopedEnv tz("TZ", zone);
    // The zone must be known here, or the run would be in UTC after all.
    const time_t t = 1714519800;
    std::tm local{}, utc{};
    ::localtime_r(&t, &local);
    ::gmtime_r(&t, &utc);
    // An unknown zone name is quietly taken as UTC. Both days would then be 30 and the test would
    // prove nothing; with the zone data they are 1 and 30.
    ASSERT_NE(local.tm_mday, utc.tm_mday) << "no time zone data for " << zone;
    const RunResult r = Report({"sbom", "--timestamp", "r1/about_binary.json"});
    EXPECT_EQ(r.status, 0) << zone;
    EXPECT_EQ(r.err, "") << zone;
    EXPECT_NE(r.out.find("    \"timestamp\": \"2024-04-30T23:30:00Z\",\n"), std::string::npos)
        << zone << "\n" << r.out;
  }
}

TEST_F(ReportToolE2E, TroubleIsStatusTwoWithAClearMessage) {
  WriteFile(dir_.Sub("empty.json"), "");
  WriteFile(dir_.Sub("other.json"), "{\"name\": \"x\"}");
  WriteFile(dir_.Sub("bad_utf8.json"), "{\"build\": [\"\xc3\x28\"]}");
  const std::string report = ReadFile(dir_.Sub("r1/about_binary.json"));
  WriteFile(dir_.Sub("truncated.json"), report.substr(0, report.size() / 2));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string good = "r1/about_binary.json";
  const std::vector<Case> cases = {
      {{"diff", "missing.json", good},
       "tessary-report: open missing.json: no such file or directory\n"},
      {{"diff", good, "r2"}, "tessary-report: read r2: is a directory\n"},
      {{"diff", good, "empty.json"},
       "tessary-report: empty.json: empty file, not a tessary report\n"},
      {{"diff", "other.json", good},
       "tessary-report: other.json: not a tessary report: no \"build\" key at the top level\n"},
      {{"diff", good, "bad_utf8.json"}, "tessary-report: bad_utf8.json: not valid UTF-8\n"},
      {{"diff", "truncated.json", good},
       "tessary-report: truncated.json: not valid JSON: a string is not closed (truncated?)\n"},
      {{"sbom", "b1/about_binary.json"},
       "tessary-report: b1/about_binary.json: a brief report lists ids without paths, so its "
       "files cannot be named; make a detailed report with tessary -brief=false\n"},
      {{"sbom", "missing.json"}, "tessary-report: open missing.json: no such file or directory\n"},
      {{"diff", good},
       "tessary-report: diff: expected two reports, OLD and NEW, got 1\n"
       "usage: tessary-report diff [--json] [--stat] [-l] [--map OLD=NEW]... OLD NEW\n"
       "       tessary-report sbom [--timestamp] [--name NAME [--version VERSION]\n"
       "                           [--type TYPE]] [--format cyclonedx|spdx]\n"
       "                           [--root DIR [--under PATH]] REPORT\n"
       "       tessary-report check --allow FILE [--allow FILE]...\n"
       "                            [--format text|sarif [--category NAME]\n"
      "                            [--uri-prefix DIR]] REPORT\n"
       "       tessary-report packages [--root DIR] [--under PATH]\n"
       "                               [--unowned | --changed] [--json] REPORT\n"
       "       tessary-report --help | --version\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Report(c.args);
    EXPECT_EQ(r.status, 2) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
}

TEST_F(ReportToolE2E, SbomNamesWhatWasScanned) {
  RunResult r = Report({"sbom", "--name", "build1", "--version", "1.0", "r1/about_binary.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("  \"metadata\": {\n    \"component\": {\n      \"name\": \"build1\",\n"
                       "      \"type\": \"application\",\n      \"version\": \"1.0\"\n    },\n"),
            std::string::npos)
      << r.out;
  // Both programs, the scanner at the version its report gives.
  EXPECT_NE(r.out.find("          \"name\": \"tessary\",\n          \"type\": \"application\",\n"
                       "          \"version\": \"v0.1\"\n"),
            std::string::npos)
      << r.out;
  // The forms with an equals sign and with a separate value must give the same document, byte for
  // byte.
  EXPECT_EQ(r.out, Report({"sbom", "--name=build1", "--version=1.0", "r1/about_binary.json"}).out);

  // A scan of one file: the file is named, and so is the subject.
  Scan("build1/lib/libbar.so", "one", false);
  // With no --type given, the subject of this scan is a file, where the folder above was an
  // application. There is no --version either, so the component has no version key.
  r = Report({"sbom", "--name", "libbar.so", "one/about_binary.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("  \"components\": [\n" + SbomComponent("libbar.so", old_bar_) + "\n  ],\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    \"component\": {\n      \"name\": \"libbar.so\",\n"
                       "      \"type\": \"file\"\n    },\n"),
            std::string::npos)
      << r.out;
}

// A tree and the allow files that a team could keep beside it.
TEST_F(ReportToolE2E, CheckAgainstAnAllowFile) {
  WriteFile(dir_.Sub("allow/ids"), "# the tool, by its id\ngitoid:blob:sha1:" +
                                       GitHashObject(dir_.Sub("build1/bin/tool")) + "\n");
  WriteFile(dir_.Sub("allow/libs"), "lib/libfoo.so\n");
  WriteFile(dir_.Sub("allow/all"), "**\n");
  const std::string bar = "lib/libbar.so";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"--allow", "allow/all", "r1/about_binary.json"}, 0, ""},
      {{"--allow", "allow/ids", "--allow", "allow/libs", "r1/about_binary.json"},
       1,
       old_bar_ + "\t" + bar + "\n"},
      {{"--allow", "allow/libs", "r2/about_binary.json"},
       1,
       GitHashObject(dir_.Sub("build1/bin/tool")) + "\tbin/tool\n" + new_bar_ + "\t" + bar + "\n"},
      {{"--allow", "allow/ids", "--allow", "allow/libs", "--format", "text",
        "r1/about_binary.json"},
       1,
       old_bar_ + "\t" + bar + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Report(args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.args);
  }

  RunResult r = Report({"check", "--allow", "allow/ids", "--allow", "allow/libs", "--format",
                        "sarif", "r1/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"uri\": \"lib/libbar.so\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"text\": \"Unexpected binary lib/libbar.so, id " + old_bar_ + ": "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"version\": \"" TESSARY_VERSION "\""), std::string::npos) << r.out;
  r = Report({"check", "--allow", "allow/all", "--format", "sarif", "r1/about_binary.json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"results\": [],"), std::string::npos) << r.out;
  // Placed in the repository, with a category; the text output is as it was.
  WriteFile(dir_.Sub("allow/why"), "lib/* # vendored, see NOTICE\n");
  r = Report({"check", "--allow", "allow/why", "--format", "sarif", "--category", "bins",
              "--uri-prefix", "out/", "r1/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"id\": \"bins/\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"uri\": \"out/lib/libbar.so\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"justification\": \"vendored, see NOTICE\""), std::string::npos)
      << r.out;
  r = Report({"check", "--allow", "allow/why", "r1/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("lib/"), std::string::npos) << r.out;

  // A brief report is checked by id, and says so when the patterns go unused.
  r = Report({"check", "--allow", "allow/ids", "b1/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  const std::string foo = GitHashObject(dir_.Sub("build1/lib/libfoo.so"));
  EXPECT_EQ(r.out, old_bar_ + "\n" + foo + "\n");  // in report order, the order of the tree
  EXPECT_EQ(r.err, "");
  r = Report({"check", "--allow", "allow/ids", "--allow", "allow/libs", "b1/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "tessary-report: b1/about_binary.json is a brief report, without paths: only ids "
            "are checked\n");
}

TEST_F(ReportToolE2E, EveryCommandRefusesAPathOutsideTheTree) {
  const std::string report = ReadFile(dir_.Sub("r1/about_binary.json"));
  const std::string good_path = "\"file_path\": \"lib/libbar.so\"";
  ASSERT_NE(report.find(good_path), std::string::npos) << report;
  std::string bad = report;
  bad.replace(bad.find(good_path), good_path.size(), "\"file_path\": \"/up.so\"");
  WriteFile(dir_.Sub("up.json"), bad);
  WriteFile(dir_.Sub("allow"), "*.so\n");
  const std::string good = "r1/about_binary.json";
  const std::string err =
      "tessary-report: up.json: build[1].file_path: \"/up.so\" is not a path as tessary writes "
      "them: names joined by single slashes, none of them empty or ., with // before the names "
      "of each archive's member, or . alone\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"diff", "up.json", good},
           {"diff", "--json", good, "up.json"},
           {"sbom", "up.json"},
           {"check", "--allow", "allow", "up.json"},
           {"check", "--allow", "allow", "--format", "sarif", "up.json"},
       }) {
    const RunResult r = Report(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
  }
}

// A package in a pool and its next version, scanned with -archives: the
// .deb is an entry by its signature, its members after it. One member
// changed; two have one id, so that no id alone pairs them.
TEST_F(ReportToolE2E, MembersOfArchives) {
  const RunResult have = testing::Run({"sh", "-c", "command -v dpkg-deb >/dev/null"});
  if (have.status != 0) GTEST_SKIP() << "dpkg-deb is not installed";
  WriteFile(dir_.Sub("pkg/usr/lib/libx.so"), "x 1.0");
  WriteFile(dir_.Sub("pkg/usr/lib/liby.so"), "shared");
  WriteFile(dir_.Sub("pkg/usr/lib/libz.so"), "shared");
  std::vector<std::string> tool_ids, deb_ids;
  for (const std::string version : {"1.0", "1.1"}) {
    WriteFile(dir_.Sub("pkg/usr/bin/tool"), kElf + "tool " + version);
    WriteFile(dir_.Sub("pkg/DEBIAN/control"), "Package: t\nVersion: " + version +
                                                  "\nArchitecture: all\nMaintainer: t <t@t>\n"
                                                  "Description: t\n");
    const std::string deb = "pool" + version + "/pool/t_" + version + "_all.deb";
    ASSERT_EQ(::mkdir(dir_.Sub("pool" + version).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir_.Sub("pool" + version + "/pool").c_str(), 0755), 0);
    const RunResult made =
        testing::Run({"dpkg-deb", "--root-owner-group", "-Zxz", "-b", "pkg", deb}, dir_.path());
    ASSERT_EQ(made.status, 0) << made.err;
    const RunResult scan = testing::Run({TessaryBinary(), "-path", "pool" + version, "-out_path",
                                         "a" + version, "-brief=false", "-archives"},
                                        dir_.path());
    ASSERT_EQ(scan.status, 0) << scan.err;
    tool_ids.push_back(GitHashObject(dir_.Sub("pkg/usr/bin/tool")));
    deb_ids.push_back(GitHashObject(dir_.Sub(deb)));
  }
  const std::string from = "pool/t_1.0_all.deb", to = "pool/t_1.1_all.deb";
  RunResult r = Report({"diff", "a1.0/about_binary.json", "a1.1/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "RM\t" + from + "\t" + to + "\t" + deb_ids[0] + ".." + deb_ids[1] + "\n" +
                       "RM\t" + from + "//usr/bin/tool\t" + to + "//usr/bin/tool\t" +
                       tool_ids[0] + ".." + tool_ids[1] + "\n" +
                       "R\t" + from + "//usr/lib/libx.so\t" + to + "//usr/lib/libx.so\n" +
                       "R\t" + from + "//usr/lib/liby.so\t" + to + "//usr/lib/liby.so\n" +
                       "R\t" + from + "//usr/lib/libz.so\t" + to + "//usr/lib/libz.so\n");
  EXPECT_EQ(r.err, "");

  // A name allows members by their last names, and the archive by its own.
  WriteFile(dir_.Sub("allow"), "*.so\npool/*.deb\n");
  r = Report({"check", "--allow", "allow", "a1.0/about_binary.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, tool_ids[0] + "\t" + from + "//usr/bin/tool\n");
  EXPECT_EQ(r.err, "");
  WriteFile(dir_.Sub("allow"), "pool/**\n");
  EXPECT_EQ(Report({"check", "--allow", "allow", "a1.0/about_binary.json"}).status, 0);
}

TEST_F(ReportToolE2E, AllowFilesAndReportsThatAreNoFilesAreRefusedUnread) {
  // Neither waits for a pipe's writer nor reads a device without end: in
  // 20 seconds and 256 MB of address space (unless the sanitizers, which
  // reserve far more, are in), each is refused at once.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const std::string limit = "ulimit -v 262144 && ";
#else
  const std::string limit;
#endif
  ASSERT_EQ(::mkfifo(dir_.Sub("fifo").c_str(), 0600), 0);
  WriteFile(dir_.Sub("huge"), "");
  ASSERT_EQ(::truncate(dir_.Sub("huge").c_str(), (off_t{64} << 20) + 1), 0);
  const std::string good = "r1/about_binary.json";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"check --allow fifo " + good,
       "tessary-report: fifo: a pipe: an allow file must be a regular file\n"},
      {"check --allow /dev/zero " + good,
       "tessary-report: /dev/zero: a character device: an allow file must be a regular file\n"},
      {"check --allow huge " + good,
       "tessary-report: huge: 67108865 bytes, more than the 67108864 an allow file may have\n"},
      {"diff " + good + " /dev/zero",
       "tessary-report: /dev/zero: a character device: a report must be a regular file or a "
       "pipe\n"},
      {"check --allow /dev/null /dev/zero",
       "tessary-report: /dev/zero: a character device: a report must be a regular file or a "
       "pipe\n"},
      // The null device is empty, as before.
      {"sbom /dev/null", "tessary-report: /dev/null: empty file, not a tessary report\n"},
  };
  for (const auto& [args, err] : cases) {
    const RunResult r = testing::Run(
        {"sh", "-c", limit + "exec timeout 20 \"$0\" " + args, TessaryReportBinary()},
        dir_.path());
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(r.err, err) << args;
  }
  // /dev/null as an allow file allows nothing.
  const RunResult r = Report({"check", "--allow", "/dev/null", good});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
}

TEST_F(ReportToolE2E, CheckTroubleIsStatusTwo) {
  WriteFile(dir_.Sub("allow/bad"), "*.so\n\ngitoid:blob:sha1:1234\n");
  WriteFile(dir_.Sub("allow/ok"), "*.so\n");
  WriteFile(dir_.Sub("allow/sums"), std::string(64, 'a') + "  lib/libbar.so\n");
  WriteFile(dir_.Sub("empty.json"), "");
  const std::string good = "r1/about_binary.json";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"check", "--allow", "allow/missing", good},
       "tessary-report: open allow/missing: no such file or directory\n"},
      {{"check", "--allow", "allow", good}, "tessary-report: read allow: is a directory\n"},
      {{"check", "--allow", "allow/ok", "--allow", "allow/bad", good},
       "tessary-report: allow/bad:3: \"gitoid:blob:sha1:1234\" is not an id of a file "
       "(gitoid:blob:sha1: or swh:1:cnt: and 40 hex digits, or gitoid:blob:sha256: and 64)\n"},
      {{"check", "--allow", "allow/ok", "--format", "sarif", "b1/about_binary.json"},
       "tessary-report: b1/about_binary.json is a brief report, without the paths a SARIF log "
       "locates its results by: use --format text, or scan with -brief=false\n"},
      {{"check", "--allow", "allow/sums", good},
       "tessary-report: r1/about_binary.json has no digests to compare the allow files' "
       "SHA-256 ids with: scan with -digests\n"},
      {{"check", "--allow", "allow/ok", "missing.json"},
       "tessary-report: open missing.json: no such file or directory\n"},
      {{"check", "--allow", "allow/ok", "empty.json"},
       "tessary-report: empty.json: empty file, not a tessary report\n"},
  };
  for (const auto& [args, err] : cases) {
    const RunResult r = Report(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
  }
}

TEST_F(ReportToolE2E, AFullStandardOutputIsTrouble) {
  WriteFile(dir_.Sub("allow"), "");
  for (const std::string args :
       {"sbom r1/about_binary.json", "diff r1/about_binary.json r2/about_binary.json",
        "check --allow allow r1/about_binary.json",
        "check --allow allow --format sarif r1/about_binary.json"}) {
    const RunResult r =
        testing::Run({"sh", "-c", "exec \"$0\" " + args + " > /dev/full", TessaryReportBinary()},
                     dir_.path());
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err, "tessary-report: write standard output: no space left on device\n") << args;
  }
}

// The sanitizers reserve address space far beyond any limit set here.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(ReportToolE2E, TooLittleMemoryIsTroubleNotACrash) {
  // 40 MB of report in 64 MB of address space: holding it whole cannot work.
  std::string text = "{\"build\": [";
  for (int i = 0; i < 250000; ++i) {
    text += (i ? ", " : "");
    text += "{\"created_time\": \"2024-05-01 09:30:00\", \"file_path\": \"lib/dir-" +
            std::to_string(i / 100) + "/libcomponent-" + std::to_string(i) +
            ".so\", \"hashcode\": \"" + old_bar_ + "\"}";
  }
  text += "], \"metadata\": {\"tool_version\": \"v0.1\"}}";
  WriteFile(dir_.Sub("big.json"), text);
  for (const std::string args : {"diff big.json big.json", "sbom big.json"}) {
    const RunResult r = testing::Run(
        {"sh", "-c", "ulimit -v 65536 && exec \"$0\" " + args, TessaryReportBinary()}, dir_.path());
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err ==
                    "tessary-report: out of memory: the reports are too large for this machine\n" ||
                r.err == "tessary-report: big.json: not enough memory to read it\n")
        << r.err;
  }
  // Without the limit the same report reads.
  RunResult r = Report({"diff", "big.json", "big.json"});
  EXPECT_EQ(r.status, 0) << r.err;

  // Allow files are not the reports: 3 MB of patterns, each held apart.
  std::string allow;
  for (int i = 0; i < 1 << 20; ++i) allow += "a" + std::to_string(i % 10) + "\n";
  WriteFile(dir_.Sub("many"), allow);
  r = testing::Run({"sh", "-c", "ulimit -v 65536 && exec \"$0\" check --allow many big.json",
                    TessaryReportBinary()},
                   dir_.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tessary-report: out of memory: the allow files are too large for this machine\n");
}
#endif

TEST_F(ReportToolE2E, AnExceptionNoOneCatchesIsTroubleNotACrash) {
#ifdef TESSARY_THROW_ON_READ
  // What it says comes from wherever it was thrown, so it is escaped.
  const RunResult r =
      testing::Run({"env", std::string("LD_PRELOAD=") + TESSARY_THROW_ON_READ,
                    "TESSARY_THROW_ON_READ=read\x1b]0;x\x07 went\nwrong", TessaryReportBinary(),
                    "diff", "r1/about_binary.json", "r2/about_binary.json"},
                   dir_.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tessary-report: read\\x1b]0;x\\a went\\nwrong\n");
#endif
}

TEST_F(ReportToolE2E, HelpAndVersion) {
  RunResult r = Report({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out.rfind("usage: tessary-report diff [--json] [--stat] [-l] [--map OLD=NEW]... OLD NEW\n",
                  0),
      0u)
      << r.out;
  EXPECT_EQ(r.err, "");
  r = Report({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tessary-report " TESSARY_VERSION "\n");
}

}  // namespace
}  // namespace tessary::testing
