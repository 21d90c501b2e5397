#include "business_cus/processor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/path.h"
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

// Lists `p.Path` and selects from it as a scan does; fails the test when
// that fails.
ReportDocument Scan(const Processor& p) {
  FileList list(*p.Config);
  ReportDocument doc;
  ScanError err;
  EXPECT_TRUE(p.getFiles(p.Path, &list, &err) && p.getBinaryData(std::move(list), &doc, &err))
      << err.text;
  return doc;
}

Processor Make(const std::string& path, int64_t jobs, bool brief) {
  return Processor{path, "", jobs, brief, &BuiltIn()};
}

std::string Describe(const std::vector<Entry>& build) {
  if (build.empty()) return "null";
  std::string out;
  for (const Entry& e : build) {
    out += "[" + e.hashcode + " " + e.file_path + " " + e.created_time + "]\n";
  }
  return out;
}

// The entries of `doc` as the report would show them.
std::string Describe(const ReportDocument& doc) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < doc.build.size(); ++i) {
    Entry e{tessary::testing::Hex(doc.build.digest(i)), "", ""};
    if (!doc.brief) {
      EXPECT_TRUE(base::Rel(doc.scan_path, doc.build.path(i), &e.file_path));
      e.created_time = LocalTime(doc.build.mtime(i));
    }
    entries.push_back(e);
  }
  return Describe(entries);
}

TEST(GetBinaryDataTest, SelectsAndFingerprintsInListOrder) {
  TempDir t;
  const std::string r = t.Sub("tree");
  std::mt19937 gen(7);
  std::string random(30000, '\0');
  for (char& c : random) c = static_cast<char>(gen());
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01") + std::string(50, 'q');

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
    SetMtime(path, 1700000000 + static_cast<time_t>(i) * 3601);
  }
  ASSERT_EQ(::mkfifo((r + "/pipe.so").c_str(), 0644), 0);

  std::vector<Entry> detailed, brief;
  std::set<std::string> seen;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i].selected) continue;
    const std::string hash = GitHashObject(r + "/" + files[i].rel);
    detailed.push_back({hash, files[i].rel, LocalTime(1700000000 + static_cast<time_t>(i) * 3601)});
    if (seen.insert(hash).second) brief.push_back({hash, "", ""});
  }
  ASSERT_EQ(GitHashObject(r + "/x.so"), "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f");
  ASSERT_EQ(brief.size() + 1, detailed.size());

  for (const std::string& root : {r, r + "/", t.path() + "/./tree"}) {
    for (int64_t jobs : {int64_t{1}, int64_t{8000}}) {
      for (bool is_brief : {true, false}) {
        SCOPED_TRACE("path " + root + ", jobs " + std::to_string(jobs) +
                     (is_brief ? ", brief" : ", detailed"));
        const ReportDocument doc = Scan(Make(root, jobs, is_brief));
        EXPECT_EQ(doc.brief, is_brief);
        EXPECT_EQ(doc.tool_version, "v0.1");
        EXPECT_EQ(doc.scan_path, root);
        EXPECT_EQ(Describe(doc), Describe(is_brief ? brief : detailed));
      }
    }
  }
}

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
      EXPECT_EQ(Describe(Scan(Make(path, jobs, false))), Describe(want));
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
  FileList list(BuiltIn());
  ScanError err;
  ASSERT_TRUE(p.getFiles(p.Path, &list, &err)) << err.text;
  Scheduler scheduler(std::move(list), 1, 0, nullptr);
  base::BoundedQueue<Found> results(16);
  StallMeter meter;
  WorkerState w(&scheduler, &results, kReadChunk, &meter);
  Job job;
  ASSERT_TRUE(scheduler.Next(&job, &meter));  // reads tree/ and hands out its files
  ASSERT_EQ(job.kind, Job::Kind::kBatch);
  const ListedFile listed{job.batch.dir.get(), job.batch.begin};
  ASSERT_EQ(listed.path(), t.Sub("tree/a.so"));

  p.getBinaryInfo(listed, &w);
  Found found;
  ASSERT_TRUE(results.Pop(&found));
  EXPECT_EQ(tessary::testing::Hex(found.digest), GitHashObject(t.Sub("tree/a.so")));

  ASSERT_EQ(::unlink(t.Sub("tree/a.so").c_str()), 0);
  ASSERT_EQ(::symlink(t.Sub("outside.so").c_str(), t.Sub("tree/a.so").c_str()), 0);
  p.getBinaryInfo(listed, &w);
  ASSERT_TRUE(results.Pop(&found));
  EXPECT_EQ(found.skipped, "open " + t.Sub("tree/a.so") + ": too many levels of symbolic links")
      << "followed the link to " << tessary::testing::Hex(found.digest);

  ASSERT_EQ(::unlink(t.Sub("tree/a.so").c_str()), 0);
  p.getBinaryInfo(listed, &w);
  ASSERT_TRUE(results.Pop(&found));
  EXPECT_EQ(found.skipped, "open " + t.Sub("tree/a.so") + ": no such file or directory");
  results.Close();
  EXPECT_FALSE(results.Pop(&found));
}

TEST(GetBinaryDataTest, NothingSelectedLeavesBuildAbsent) {
  TempDir t;
  WriteFile(t.Sub("tree/a.txt"), std::string("\x7f" "ELF\0", 5));
  WriteFile(t.Sub("tree/readme"), "text");
  WriteFile(t.Sub("tree/.svn/b.so"), "abc");
  ASSERT_EQ(::mkdir(t.Sub("empty").c_str(), 0755), 0);
  for (const std::string& path : {t.Sub("tree"), t.Sub("empty"), t.Sub("tree/readme")}) {
    for (bool is_brief : {true, false}) {
      SCOPED_TRACE("path " + path + (is_brief ? ", brief" : ", detailed"));
      const ReportDocument doc = Scan(Make(path, 8000, is_brief));
      EXPECT_TRUE(doc.build.empty()) << Describe(doc);
      EXPECT_EQ(doc.tool_version, "v0.1");
    }
  }
}

TEST(GetBinaryDataTest, ManyFilesKeepListOrder) {
  TempDir t;
  std::vector<Entry> want;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.so", i);
    const std::string path = t.Sub(std::string("tree/") + name);
    WriteFile(path, "content " + std::to_string(i));
    SetMtime(path, 1600000000);
    want.push_back({GitHashObject(path), name, LocalTime(1600000000)});
  }
  for (int64_t jobs : {int64_t{1}, int64_t{8000}}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    EXPECT_EQ(Describe(Scan(Make(t.Sub("tree"), jobs, false))), Describe(want));
  }
}

}  // namespace
}  // namespace tessary::business_cus
