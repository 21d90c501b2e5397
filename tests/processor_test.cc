#include "business_cus/processor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <random>
#include <chrono>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "base/path.h"
#include "listing.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::GitHashObject;
using tessary::testing::LocalTime;
using tessary::testing::TempDir;
using tessary::testing::WriteFile;

const config::Config& BuiltIn() { return tessary::testing::BuiltInConfig(); }


using tessary::testing::SetMtime;

struct Entry {
  std::string hashcode;
  std::string file_path;
  std::string created_time;
};

// A scan's document, once written, and its report text.
struct Scanned {
  ReportDocument doc;
  std::string text;
};

// Lists `p.Path`, selects from it and writes the report as a scan does;
// fails the test when that fails.
Scanned Scan(const Processor& p) {
  FileList list(tessary::testing::BuiltInRules());
  ScanError err;
  EXPECT_TRUE(p.getFiles(p.Options.Path, &list, &err)) << err.text;
  Scanned s{p.getBinaryData(std::move(list)), ""};
  s.text = tessary::testing::WrittenReport(&s.doc);
  return s;
}

Processor Make(const std::string& path, int64_t jobs, bool brief) {
  return Processor{{path, "", jobs, brief}, &BuiltIn()};
}

// One line per entry, in order, so a single string comparison covers hashes, paths, times and
// sequence. An empty list becomes "null".
std::string Describe(const std::vector<Entry>& build) {
  if (build.empty()) return "null";
  std::string out;
  for (const Entry& e : build) {
    out += "[" + e.hashcode + " " + e.file_path + " " + e.created_time + "]\n";
  }
  return out;
}

// The entries of a scan's report.
std::string Describe(const Scanned& s) {
  std::vector<Entry> entries;
  for (const auto& e : tessary::testing::ReportEntries(s.text)) {
    entries.push_back({e.id, e.file_path, e.created_time});
  }
  return Describe(entries);
}

TEST(GetBinaryDataTest, SelectsAndFingerprintsInListOrder) {
  TempDir t;
  const std::string r = t.Sub("tree");
  // A fixed seed gives the same bytes on every run, as the standard defines the output of mt19937.
  std::mt19937 gen(7);
  std::string random(30000, '\0');
  for (char& c : random) c = static_cast<char>(gen());
  // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
  // of the escape.
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01") + std::string(50, 'q');

  // The rows set the selection rules against each other: "abc" is taken for its .so suffix, while
  // the ELF bytes are taken under lib.SO but not under notes.txt. Plain text under lib.SO is left
  // out, so the upper-case suffix alone is not enough. Without a suffix, a zero byte decides
  // between "zero" and "readme".
  struct Fixture {
    std::string rel;
    std::string content;
    bool selected;
  };
  // In walk order.
  const std::vector<Fixture> files = {
      {".git/hidden.so", "abc", false},
      {"dup1.so", random, true},
      {"dup2.so", random, true},
      {"e/x.so", "", true},
      {"elf/lib.SO", elf, true},
      {"notes.txt", elf, false},
      {"readme", "plain text, no zero byte\n", false},
      {"t/lib.SO", "text in an upper-case suffix\n", false},
      {"x.so", "abc", true},
      {"zero", std::string("text\0more", 9), true},
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = r + "/" + files[i].rel;
    WriteFile(path, files[i].content);
    // Steps of 3601 seconds give each file its own time, so a time reported for the wrong file
    // shows up. x.so, at index 8, gets 1700028808.
    SetMtime(path, 1700000000 + static_cast<time_t>(i) * 3601);
  }
  // A pipe with a selected suffix is missing from both expected lists. A blocking open of it for
  // reading would wait for a writer and hang the scan.
  ASSERT_EQ(::mkfifo((r + "/pipe.so").c_str(), 0644), 0);

  std::vector<Entry> detailed, brief;
  std::set<std::string> seen;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i].selected) continue;
    const std::string hash = GitHashObject(r + "/" + files[i].rel);
    detailed.push_back({hash, files[i].rel, LocalTime(1700000000 + static_cast<time_t>(i) * 3601)});
    // A brief report names each hash once, at its first appearance, without path or time; a
    // detailed one keeps both duplicates.
    if (seen.insert(hash).second) brief.push_back({hash, "", ""});
  }
  // Ties the helper to a fixed value for "abc", so the expected hashes don't rest on the helper
  // alone.
  ASSERT_EQ(GitHashObject(r + "/x.so"), "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f");
  // Six files are selected and only dup1.so and dup2.so share content: 5 + 1 = 6.
  ASSERT_EQ(brief.size() + 1, detailed.size());

  // Three spellings of one directory must give the same entries, while scan_path repeats the
  // spelling that was passed in.
  for (const std::string& root : {r, r + "/", t.path() + "/./tree"}) {
    for (int64_t jobs : {int64_t{1}, int64_t{8000}}) {
      for (bool is_brief : {true, false}) {
        SCOPED_TRACE("path " + root + ", jobs " + std::to_string(jobs) +
                     (is_brief ? ", brief" : ", detailed"));
        const Processor p = Make(root, jobs, is_brief);
        const Scanned s = Scan(p);
        EXPECT_EQ(s.doc.brief, is_brief);
        EXPECT_EQ(s.doc.tool_version, "v0.1");
        EXPECT_EQ(s.doc.scan_path, root);
        EXPECT_EQ(Describe(s), Describe(is_brief ? brief : detailed));
      }
    }
  }
}

// A file given as the scan path is reported as ".". Through the link, the hash and time are still
// those of the target: only the target was set to 946684800, and the link has its own, later time.
TEST(GetBinaryDataTest, SingleFileScan) {
  TempDir t;
  const std::string file = t.Sub("one/lib.so");
  WriteFile(file, "\x7f" "ELF single");
  SetMtime(file, 946684800);
  ASSERT_EQ(::symlink(file.c_str(), t.Sub("link.so").c_str()), 0);
  const std::vector<Entry> want = {{GitHashObject(file), ".", LocalTime(946684800)}};
  for (const std::string& path : {file, t.Sub("link.so")}) {
    for (int64_t jobs : {int64_t{1}, int64_t{8000}}) {
      SCOPED_TRACE("path " + path + ", jobs " + std::to_string(jobs));
      const Processor p = Make(path, jobs, false);
      EXPECT_EQ(Describe(Scan(p)), Describe(want));
    }
  }
}

// A listed entry swapped for a link after the walk listed it is not
// followed out of the tree, and one that vanished is noted as skipped; a
// link named as the scan path is followed (SingleFileScan).
TEST(GetBinaryInfoTest, ListedEntrySwappedForALinkIsNotFollowed) {
  TempDir t;
  WriteFile(t.Sub("tree/a.so"), "abc");
  WriteFile(t.Sub("outside.so"), "outside the tree");
  const Processor p = Make(t.Sub("tree"), 1, true);
  FileList list(tessary::testing::BuiltInRules());
  ScanError err;
  ASSERT_TRUE(p.getFiles(p.Options.Path, &list, &err)) << err.text;
  Scheduler scheduler(std::move(list), 1, 0, 16, nullptr);
  StallMeter meter;
  WorkerState w(&scheduler, kReadChunk, &meter);
  Job job;
  ASSERT_TRUE(scheduler.Next(&job, &w.found, &meter));  // reads tree/ and hands out its files
  ASSERT_EQ(job.kind, Job::Kind::kBatch);
  const ListedFile listed{job.batch.dir.get(), job.batch.begin};
  ASSERT_EQ(listed.path(), t.Sub("tree/a.so"));

  p.getBinaryInfo(listed, &w);
  ASSERT_EQ(w.found.size(), 1u);
  EXPECT_EQ(w.found.kind(0), EntryChunk::Kind::kEntry);
  EXPECT_EQ(tessary::testing::Hex(w.found.id(0)), GitHashObject(t.Sub("tree/a.so")));

  ASSERT_EQ(::unlink(t.Sub("tree/a.so").c_str()), 0);
  ASSERT_EQ(::symlink(t.Sub("outside.so").c_str(), t.Sub("tree/a.so").c_str()), 0);
  p.getBinaryInfo(listed, &w);
  ASSERT_EQ(w.found.size(), 2u);
  EXPECT_EQ(w.found.kind(1), EntryChunk::Kind::kSkipped)
      << "followed the link to " << tessary::testing::Hex(w.found.id(1));
  EXPECT_EQ(w.found.text(1), "open " + t.Sub("tree/a.so") + ": too many levels of symbolic links");

  ASSERT_EQ(::unlink(t.Sub("tree/a.so").c_str()), 0);
  p.getBinaryInfo(listed, &w);
  ASSERT_EQ(w.found.size(), 3u);
  EXPECT_EQ(w.found.kind(2), EntryChunk::Kind::kSkipped);
  EXPECT_EQ(w.found.text(2), "open " + t.Sub("tree/a.so") + ": no such file or directory");
  // The keys are those of the same listed file.
  EXPECT_EQ(w.found.key(0), w.found.key(2));
}

// A large file put off after its signature was read is hashed from its
// start all the same.
TEST(GetBinaryInfoTest, WaitingFileIsHashedFromItsStart) {
  TempDir t;
  const std::string path = t.Sub("tree/big");
  WriteFile(path, std::string("\x7f" "ELF", 4) + std::string(100000, 'b'));
  const Processor p = Make(t.Sub("tree"), 1, true);
  FileList list(tessary::testing::BuiltInRules());
  Scheduler scheduler(std::move(list), 1, 0, 16, nullptr);
  StallMeter meter;
  WorkerState w(&scheduler, kReadChunk, &meter);
  auto f = std::make_shared<base::File>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(f->valid());
  char head[4096];
  ASSERT_EQ(::read(f->fd(), head, sizeof head), 4096);
  WaitingFile waiting{100004, "k", path, {}, f};
  ASSERT_EQ(::fstat(f->fd(), &waiting.st), 0);
  p.hashWaiting(&waiting, &w);
  ASSERT_EQ(w.found.size(), 1u);
  EXPECT_EQ(tessary::testing::Hex(w.found.id(0)), GitHashObject(path));
}

// Covers a tree whose files are all passed over, an empty directory and a single unselected file.
// None of them is an error.
TEST(GetBinaryDataTest, NothingSelectedLeavesBuildAbsent) {
  TempDir t;
  WriteFile(t.Sub("tree/a.txt"), std::string("\x7f" "ELF\0", 5));
  WriteFile(t.Sub("tree/readme"), "text");
  WriteFile(t.Sub("tree/.svn/b.so"), "abc");
  ASSERT_EQ(::mkdir(t.Sub("empty").c_str(), 0755), 0);
  for (const std::string& path : {t.Sub("tree"), t.Sub("empty"), t.Sub("tree/readme")}) {
    for (bool is_brief : {true, false}) {
      SCOPED_TRACE("path " + path + (is_brief ? ", brief" : ", detailed"));
      const Processor p = Make(path, 8000, is_brief);
      const Scanned s = Scan(p);
      // Looks at the raw text because Describe says "null" for any empty list, however the report
      // spells it.
      EXPECT_NE(s.text.find("\"build\": null,"), std::string::npos) << s.text;
      EXPECT_EQ(s.doc.tool_version, "v0.1");
    }
  }
}

TEST(GetBinaryDataTest, ManyFilesKeepListOrder) {
  TempDir t;
  std::vector<Entry> want;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    // Zero padding makes name order equal to creation order; unpadded, f10 would sort before f2.
    // All times are equal, so only hashes and paths reveal a misplaced entry.
    std::snprintf(name, sizeof name, "f%03d.so", i);
    const std::string path = t.Sub(std::string("tree/") + name);
    WriteFile(path, "content " + std::to_string(i));
    SetMtime(path, 1600000000);
    want.push_back({GitHashObject(path), name, LocalTime(1600000000)});
  }
  for (int64_t jobs : {int64_t{1}, int64_t{8000}}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    const Processor p = Make(t.Sub("tree"), jobs, false);
    EXPECT_EQ(Describe(Scan(p)), Describe(want));
  }
}

// A rescan with the cache after the selection rules changed, here only the
// content signatures, writes the report a scan without the cache writes:
// verdicts of the earlier rules are not taken.
TEST(ProcessTest, CacheOfOtherRulesIsNotTaken) {
  TempDir t;
  WriteFile(t.Sub("tree/plain"), "plain text");
  WriteFile(t.Sub("tree/marked"), "text with a MARK in it");
  WriteFile(t.Sub("tree/lib.so"), "a library");
  for (const char* out : {"cached", "uncached"}) ASSERT_EQ(::mkdir(t.Sub(out).c_str(), 0700), 0);
  tessary::testing::Settle();  // old enough to be recorded
  config::Config marked = BuiltIn();
  marked.BinaryFlags.Content.push_back("MARK");
  const auto scan = [&](const config::Config& config, const char* out, std::string cache) {
    const Processor p{{t.Sub("tree"), t.Sub(out), 8, true, std::move(cache)}, &config};
    ScanError err;
    EXPECT_TRUE(p.Process(&err)) << err.text;
    return tessary::testing::ReadFile(ReportPath(t.Sub(out), config.OutFileName));
  };
  const std::string cache = t.Sub("cache");
  scan(BuiltIn(), "cached", cache);
  const std::string want = scan(marked, "uncached", "");
  EXPECT_NE(want.find(GitHashObject(t.Sub("tree/marked"))), std::string::npos) << want;
  EXPECT_EQ(scan(marked, "cached", cache), want);
}

}  // namespace
}  // namespace tessary::business_cus
