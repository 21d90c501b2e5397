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

#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::GitHashObject;
using tessary::testing::LocalTime;
using tessary::testing::TempDir;
using tessary::testing::WriteFile;

TEST(WorkerCountTest, Bounds) {
  struct Case {
    int64_t jobs;
    unsigned cpus;
    uint64_t max_files;
    int64_t min, max;
  };
  const std::vector<Case> cases = {
      {1, 15, 1 << 20, 1, 1},
      {8000, 15, 1 << 20, 1, 256},
      {8000, 15, UINT64_MAX, 1, 256},
      {8000, 1024, 1 << 20, 1, 256},
      {8000, 0, 1 << 20, 1, 256},
      {8000, 15, 20, 1, 4},
      {8000, 15, 0, 1, 1},
      {3, 64, 1 << 20, 1, 3},
      {0, 15, 1 << 20, 1, 1},
      {-7, 15, 1 << 20, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("jobs " + std::to_string(c.jobs) + ", cpus " + std::to_string(c.cpus) +
                 ", max_files " + std::to_string(c.max_files));
    const int64_t n = WorkerCount(c.jobs, c.cpus, c.max_files);
    EXPECT_GE(n, c.min);
    EXPECT_LE(n, c.max);
  }
}

const config::Config& BuiltIn() { return tessary::testing::BuiltInConfig(); }


void SetMtime(const std::string& path, time_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Lists `p.Path` and selects from it as a scan does.
ReportDocument Scan(const Processor& p) {
  PathList list;
  bool walked = false;
  std::string err;
  EXPECT_TRUE(p.getFiles(p.Path, &list, &walked, &err)) << err;
  return p.getBinaryData(list, walked);
}

std::string Describe(const std::optional<std::vector<Entry>>& build) {
  if (!build) return "null";
  std::string out;
  for (const Entry& e : *build) {
    out += "[" + e.hashcode + " " + e.file_path + " " + e.created_time + "]\n";
  }
  return out;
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
        Processor p;
        p.Path = root;
        p.Jobs = jobs;
        p.Brief = is_brief;
        p.Config = &BuiltIn();
        const ReportDocument doc = Scan(p);
        EXPECT_EQ(doc.brief, is_brief);
        EXPECT_EQ(doc.tool_version, "v0.1");
        EXPECT_EQ(Describe(doc.build), Describe(is_brief ? brief : detailed));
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
      Processor p;
      p.Path = path;
      p.Jobs = jobs;
      p.Brief = false;
      p.Config = &BuiltIn();
      EXPECT_EQ(Describe(Scan(p).build), Describe(want));
    }
  }
}

TEST(GetBinaryDataTest, WalkedLinksAreNotFollowed) {
  // A listed entry replaced by a link after the walk is passed over; a link
  // named as the scan path itself is followed.
  TempDir t;
  WriteFile(t.Sub("real.so"), "abc");
  ASSERT_EQ(::symlink(t.Sub("real.so").c_str(), t.Sub("link.so").c_str()), 0);
  PathList list;
  list.push_back(t.Sub("link.so"));
  Processor p;
  p.Path = t.Sub("link.so");
  p.Jobs = 1;
  p.Config = &BuiltIn();
  EXPECT_FALSE(p.getBinaryData(list, /*walked=*/true).build.has_value());
  const auto build = p.getBinaryData(list, /*walked=*/false).build;
  ASSERT_TRUE(build.has_value());
  ASSERT_EQ(build->size(), 1u);
  EXPECT_EQ((*build)[0].hashcode, GitHashObject(t.Sub("real.so")));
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
      Processor p;
      p.Path = path;
      p.Jobs = 8000;
      p.Brief = is_brief;
      p.Config = &BuiltIn();
      const ReportDocument doc = Scan(p);
      EXPECT_FALSE(doc.build.has_value()) << Describe(doc.build);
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
    Processor p;
    p.Path = t.Sub("tree");
    p.Jobs = jobs;
    p.Brief = false;
    p.Config = &BuiltIn();
    EXPECT_EQ(Describe(Scan(p).build), Describe(want));
  }
}

}  // namespace
}  // namespace tessary::business_cus
