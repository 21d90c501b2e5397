// The scheduler's work: a concurrent scan must select from exactly what the
// walk in order lists, in the same order, whatever the number of workers,
// and examine each file once however its work is handed out.
#include "business_cus/scheduler.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/path.h"
#include "business_cus/order_key.h"
#include "business_cus/processor.h"
#include "config/config.h"
#include "listing.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::MaskLogTimes;
using tessary::testing::RunResult;
using tessary::testing::TempDir;
using tessary::testing::TessaryBinary;
using tessary::testing::WriteFile;

const config::Config& BuiltIn() { return tessary::testing::BuiltInConfig(); }

// A selected file of a scan: its path as the walk named it, and its id.
struct Selected {
  std::string path;
  std::string id;
};

// The selected files of a detailed scan of `root`, from its report.
std::vector<Selected> Scan(const std::string& root, int64_t jobs,
                           ScanCounters* counters = nullptr) {
  const Processor p{{root, "", jobs, false}, &BuiltIn(), counters};
  FileList list(tessary::testing::BuiltInRules());
  ScanError err;
  EXPECT_TRUE(p.getFiles(root, &list, &err)) << err.text;
  ReportDocument doc = p.getBinaryData(std::move(list));
  std::vector<Selected> selected;
  for (const auto& e : tessary::testing::ReportEntries(tessary::testing::WrittenReport(&doc))) {
    selected.push_back({base::Join(root, e.file_path), e.id});
  }
  return selected;
}

// The serial walk of `root`; fails the test when it fails.
std::vector<std::string> Walked(const std::string& root) {
  const config::Config& cfg = BuiltIn();
  std::vector<std::string> walked;
  std::string err;
  EXPECT_TRUE(tessary::testing::ReferenceWalk(
      root, std::set<std::string>(cfg.IgnoreDirs.begin(), cfg.IgnoreDirs.end()), &walked, &err))
      << err;
  return walked;
}

// A random tree in which every file is white-listed, so that the scan
// selects all that it lists. Wide directories cross the batch size; ignored
// names, files named .git, links and empty directories appear throughout.
void MakeTree(const std::string& root, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> dirs = {root};
  int files = 0;
  int names = 0;  // keeps every name unique
  for (size_t d = 0; d < dirs.size() && dirs.size() < 120; ++d) {
    const int n =
        rng() % 8 == 0 ? 300 + static_cast<int>(rng() % 300) : static_cast<int>(rng() % 12);
    for (int i = 0; i < 2 && dirs.size() < 40; ++i) {
      dirs.push_back(dirs[d] + "/" + std::string(1, "cC.x"[rng() % 4]) + std::to_string(names++));
      ::mkdir(dirs.back().c_str(), 0755);
    }
    for (int i = 0; i < n; ++i) {
      std::string name = std::string(1, "aAbB._-z0"[rng() % 9]) + std::to_string(names++);
      std::string path = dirs[d] + "/" + name;
      switch (rng() % 10) {
        case 0:
          ::mkdir(path.c_str(), 0755);
          dirs.push_back(path);
          break;
        case 1:
          (void)::symlink(".", (path + ".so").c_str());
          break;
        case 2:
          if (d > 0 && rng() % 40 == 0)
            WriteFile(dirs[d] + "/" + (rng() % 2 ? ".git" : ".svn"), "x");
          if (rng() % 20 == 0)
            ::mkdir((dirs[d] + "/.repo").c_str(), 0755), WriteFile(dirs[d] + "/.repo/in.so", "x");
          break;
        default:
          WriteFile(path + ".so", std::to_string(files++));
      }
    }
  }
}

TEST(SchedulerTest, ListsWhatTheWalkInOrderLists) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir tmp;
    MakeTree(tmp.path(), seed);
    const std::vector<std::string> walked = Walked(tmp.path() + "//");
    ASSERT_GT(walked.size(), 100u);
    for (int64_t jobs : {1, 3, 8000}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs));
      const std::vector<Selected> scanned = Scan(tmp.path() + "//", jobs);
      ASSERT_EQ(scanned.size(), walked.size());
      for (size_t i = 0; i < walked.size(); ++i) {
        ASSERT_EQ(scanned[i].path, walked[i]) << "at " << i;
      }
    }
  }
}

// The report's bytes do not depend on how many entries may wait for the
// writer: with a room of one or a few, the workers wait for it at nearly
// every job, and what it is told is complete must still wait for them.
// Large files are put off to be hashed later, or taken out of their batch.
TEST(SchedulerTest, SmallResultRoomKeepsTheReportInOrder) {
  for (uint32_t seed : {5u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir tmp(16 << 20);
    MakeTree(tmp.path(), seed);
    WriteFile(tmp.Sub("big/a.so"), std::string(5 << 20, 'a'));
    WriteFile(tmp.Sub("big/b"), "\x7f" "ELF" + std::string(5 << 20, 'b'));
    const auto report = [&](int64_t room, int64_t jobs) {
      config::Config cfg = BuiltIn();
      cfg.FileChanSize = room;
      const Processor p{{tmp.path(), "", jobs, false}, &cfg};
      FileList list(SelectionRules::Of(cfg, {}));
      ScanError err;
      EXPECT_TRUE(p.getFiles(tmp.path(), &list, &err)) << err.text;
      ReportDocument doc = p.getBinaryData(std::move(list));
      return tessary::testing::WrittenReport(&doc);
    };
    const std::string want = report(BuiltIn().FileChanSize, 1);
    ASSERT_GT(tessary::testing::ReportEntries(want).size(), 100u);
    for (int round = 0; round < 10; ++round) {
      for (int64_t room : {1, 2, 3, 7}) {
        SCOPED_TRACE("round " + std::to_string(round) + ", room " + std::to_string(room));
        ASSERT_EQ(report(room, 8000), want);
      }
    }
  }
}

// A directory of many thousand entries is listed by several workers at
// once; what it lists, and in which order, stays that of the walk.
TEST(SchedulerTest, WideDirectoriesListLikeTheWalkInOrder) {
  TempDir tmp;
  for (int i = 0; i < 10000; ++i) {
    const std::string path = tmp.Sub("w/" + std::to_string(i));
    if (i % 997 == 0) {
      WriteFile(path + "/in.so", "in " + std::to_string(i));  // a subdirectory
    } else if (i % 499 == 0) {
      (void)::symlink(".", (path + ".so").c_str());
    } else {
      WriteFile(path + ".so", i == 7001 ? std::string(5 << 20, 'W') : std::to_string(i));
    }
  }
  const std::vector<std::string> walked = Walked(tmp.path());
  ASSERT_GT(walked.size(), 9900u);
  for (int64_t jobs : {1, 3, 8000}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    ScanCounters counters;
    const std::vector<Selected> scanned = Scan(tmp.path(), jobs, &counters);
    ASSERT_EQ(scanned.size(), walked.size());
    for (size_t i = 0; i < walked.size(); ++i) {
      ASSERT_EQ(scanned[i].path, walked[i]) << "at " << i;
    }
    EXPECT_EQ(counters.examined.load(), walked.size());
  }
}

TEST(SchedulerTest, CountsWhatItDid) {
  TempDir tmp;
  WriteFile(tmp.Sub("a.so"), "abc");
  WriteFile(tmp.Sub("d/b.txt"), "text");
  WriteFile(tmp.Sub("d/c"), std::string("\0\0", 2));
  WriteFile(tmp.Sub("d/e"), "plain");
  ScanCounters counters;
  EXPECT_EQ(Scan(tmp.path(), 8000, &counters).size(), 2u);
  EXPECT_EQ(counters.listed.load(), 4u);
  EXPECT_EQ(counters.examined.load(), 4u);
  EXPECT_EQ(counters.selected.load(), 2u);
  EXPECT_EQ(counters.bytes.load(), 5u);
}

// Large files are looked up while their directory is read and examined
// ahead of their batch; that must change nothing but the order of work:
// the same files are selected, the black list and an ignored name still
// count, and each file is examined once.
TEST(SchedulerTest, LargeFilesFoundWhileListingAreExaminedOnce) {
  TempDir tmp;
  const std::string elf("\x7f" "ELF", 4);
  const std::string big(5 << 20, 'L');  // above the size hashed largest first
  WriteFile(tmp.Sub("big/+a.so"), "white" + big);  // selected by suffix
  WriteFile(tmp.Sub("big/+b"), elf + big);         // selected by signature
  WriteFile(tmp.Sub("big/+c.pdf"), elf + big);     // black-listed
  WriteFile(tmp.Sub("big/+d"), "plain" + big);     // no signature
  WriteFile(tmp.Sub("big/.git"), elf + big);       // an ignored name: not listed
  WriteFile(tmp.Sub("big/e.so"), "after" + big);   // its siblings are
  WriteFile(tmp.Sub("f.so"), "small");
  for (int64_t jobs : {1, 2, 8000}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    ScanCounters counters;
    const std::vector<Selected> got = Scan(tmp.path(), jobs, &counters);
    std::vector<std::string> paths, ids;
    for (size_t i = 0; i < got.size(); ++i) {
      paths.emplace_back(got[i].path);
      ids.push_back(got[i].id);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{tmp.Sub("big/+a.so"), tmp.Sub("big/+b"),
                                                tmp.Sub("big/e.so"), tmp.Sub("f.so")}));
    std::vector<std::string> want;
    for (const std::string& p : paths) want.push_back(tessary::testing::GitHashObject(p));
    EXPECT_EQ(ids, want);
    EXPECT_EQ(counters.listed.load(), 6u);
    EXPECT_EQ(counters.examined.load(), 6u);
    EXPECT_EQ(counters.selected.load(), 4u);
    EXPECT_EQ(counters.bytes.load(), 3 * big.size() + 9 + 5 + 5);
  }
}

// Files below the size hashed largest first are handed out a few megabytes
// at a time, so a directory of many such files is hashed by all workers;
// each is still examined once and reported in walk order.
TEST(SchedulerTest, MidSizedFilesAreSplitAcrossBatchesAndExaminedOnce) {
  TempDir tmp;
  const std::string mid(3 << 20, 'M');  // below the size hashed largest first
  std::vector<std::string> want_paths;
  for (int i = 0; i < 9; ++i) {
    const std::string name = "mid/f" + std::to_string(i);
    if (i % 3 == 1) {
      WriteFile(tmp.Sub(name + ".pdf"), "\x7f" "ELF" + mid);  // black-listed: not read
    } else {
      WriteFile(tmp.Sub(name + ".so"), std::to_string(i) + mid);
      want_paths.push_back(tmp.Sub(name + ".so"));
    }
  }
  for (int64_t jobs : {1, 2, 8000}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    ScanCounters counters;
    const std::vector<Selected> got = Scan(tmp.path(), jobs, &counters);
    std::vector<std::string> paths, ids, want_ids;
    for (size_t i = 0; i < got.size(); ++i) {
      paths.emplace_back(got[i].path);
      ids.push_back(got[i].id);
      want_ids.push_back(tessary::testing::GitHashObject(paths.back()));
    }
    EXPECT_EQ(paths, want_paths);
    EXPECT_EQ(ids, want_ids);
    EXPECT_EQ(counters.listed.load(), 9u);
    EXPECT_EQ(counters.examined.load(), 9u);
    EXPECT_EQ(counters.selected.load(), 6u);
  }
}

// A worker's failure on a file ends the scan's work once the listing is
// done; of several, the first in list order is returned, and a walk error
// before any.
TEST(SchedulerTest, FailuresAreReturnedFirstInListOrder) {
  TempDir tmp;
  for (int i = 0; i < 20; ++i) WriteFile(tmp.Sub("d" + std::to_string(i) + "/f.so"), "x");
  const Processor p{{tmp.path(), "", 2, true}, &BuiltIn()};
  FileList list(tessary::testing::BuiltInRules());
  ScanError err;
  ASSERT_TRUE(p.getFiles(tmp.path(), &list, &err)) << err.text;
  Scheduler scheduler(std::move(list), 2, 0, 16, nullptr);
  EXPECT_FALSE(scheduler.Failed(&err));
  EXPECT_FALSE(scheduler.stopping().load());
  scheduler.Fail("b", "read b: input/output error");
  scheduler.Fail("a", "read a: input/output error");
  scheduler.Fail("c", "read c: input/output error");
  EXPECT_TRUE(scheduler.stopping().load());
  Job job;
  StallMeter meter;
  int batches = 0;
  EntryChunk found;
  while (scheduler.Next(&job, &found, &meter)) batches += job.kind == Job::Kind::kBatch;
  EXPECT_EQ(batches, 0) << "files were handed out after the failure";
  ASSERT_TRUE(scheduler.Failed(&err));
  EXPECT_EQ(err.text, "read a: input/output error");
  EXPECT_FALSE(err.walk);
}

// What the writer is told is complete never passes work not done: a file
// put off to be hashed later holds the list back until it is hashed, and
// what was found before it waits for it.
TEST(SchedulerTest, CompleteStopsAtWorkNotDone) {
  TempDir tmp;
  WriteFile(tmp.Sub("d/a.so"), "a");
  WriteFile(tmp.Sub("d/b.so"), "b");
  WriteFile(tmp.Sub("e/c.so"), "c");
  const Processor p{{tmp.path(), "", 1, true}, &BuiltIn()};
  FileList list(tessary::testing::BuiltInRules());
  ScanError err;
  ASSERT_TRUE(p.getFiles(tmp.path(), &list, &err)) << err.text;
  Scheduler scheduler(std::move(list), 1, 4, 100, nullptr);
  StallMeter meter;
  Job job;
  EntryChunk found;
  Taken taken;
  ASSERT_TRUE(scheduler.Take(&taken));
  EXPECT_EQ(taken.complete.below, "") << "before the root is read, nothing is complete";
  ASSERT_TRUE(scheduler.Next(&job, &found, &meter));
  ASSERT_EQ(job.kind, Job::Kind::kBatch);
  ASSERT_EQ(job.batch.dir->PathOf(job.batch.begin), tmp.Sub("d/a.so"));
  const std::string a = KeyOf(job.batch.dir->key, job.batch.begin);
  const std::string b = KeyOf(job.batch.dir->key, job.batch.begin + 1);
  // a.so is put off; b.so is found.
  WaitingFile waiting{1, a, tmp.Sub("d/a.so"), {}, nullptr};
  ASSERT_TRUE(scheduler.Defer(&waiting));
  found.Add(b, EntryChunk::Kind::kEntry, {}, "");
  ASSERT_TRUE(scheduler.Next(&job, &found, &meter));
  EXPECT_TRUE(found.empty()) << "what the job found was not handed on";
  taken = {};
  ASSERT_TRUE(scheduler.Take(&taken));
  ASSERT_EQ(taken.chunks.size(), 1u);
  EXPECT_EQ(taken.chunks[0].key(0), b);
  EXPECT_FALSE(taken.complete.all);
  EXPECT_EQ(taken.complete.below, a);
  // Hashing it ends the hold; e/ is read by then or still holds the list.
  while (job.kind != Job::Kind::kWaiting) ASSERT_TRUE(scheduler.Next(&job, &found, &meter));
  ASSERT_TRUE(scheduler.Next(&job, &found, &meter));
  taken = {};
  ASSERT_TRUE(scheduler.Take(&taken));
  EXPECT_TRUE(taken.complete.all || taken.complete.below > b) << "held back by work done";
  while (scheduler.Next(&job, &found, &meter)) {
  }
  scheduler.Close();
  taken = {};
  EXPECT_FALSE(scheduler.Take(&taken));
  EXPECT_TRUE(taken.complete.all);
}

// A job that finds much, the members of a big archive, hands on what it
// found so far: the list is complete up to where its hold moved, though the
// job is not over, and past it once the job ends.
TEST(SchedulerTest, ProgressMovesTheHoldOfAJob) {
  TempDir tmp;
  WriteFile(tmp.Sub("d/a.so"), "a");
  WriteFile(tmp.Sub("d/b.so"), "b");
  const Processor p{{tmp.path(), "", 1, true}, &BuiltIn()};
  FileList list(tessary::testing::BuiltInRules());
  ScanError err;
  ASSERT_TRUE(p.getFiles(tmp.path(), &list, &err)) << err.text;
  Scheduler scheduler(std::move(list), 1, 4, 100, nullptr);
  StallMeter meter;
  Job job;
  EntryChunk found;
  ASSERT_TRUE(scheduler.Next(&job, &found, &meter));
  ASSERT_EQ(job.kind, Job::Kind::kBatch);
  const std::string a = KeyOf(job.batch.dir->key, job.batch.begin);
  const std::string b = KeyOf(job.batch.dir->key, job.batch.begin + 1);
  found.Add(a, EntryChunk::Kind::kEntry, {}, "");
  found.Add(KeyOf(a, 0), EntryChunk::Kind::kEntry, {}, "");
  scheduler.Progress(&job, &found, KeyOf(a, 1));
  EXPECT_TRUE(found.empty()) << "what the job found was not handed on";
  found.Add(KeyOf(a, 1), EntryChunk::Kind::kEntry, {}, "");
  scheduler.Progress(&job, &found, KeyOf(a, 2));
  Taken taken;
  ASSERT_TRUE(scheduler.Take(&taken));
  ASSERT_EQ(taken.chunks.size(), 2u);
  EXPECT_EQ(taken.chunks[0].key(0), a);
  EXPECT_EQ(taken.chunks[1].key(0), KeyOf(a, 1));
  EXPECT_FALSE(taken.complete.all);
  EXPECT_EQ(taken.complete.below, KeyOf(a, 2));
  found.Add(b, EntryChunk::Kind::kEntry, {}, "");
  while (scheduler.Next(&job, &found, &meter)) {
  }
  scheduler.Close();
  taken = {};
  EXPECT_FALSE(scheduler.Take(&taken));
  EXPECT_TRUE(taken.complete.all);
  ASSERT_EQ(taken.chunks.size(), 1u);
  EXPECT_EQ(taken.chunks[0].key(0), b);
}

// Directories are read in parallel, but of several that cannot be read the
// one reported is the first in walk order, whichever was tried first.
TEST(SchedulerTest, ReportsTheFirstUnreadableDirectoryInWalkOrder) {
  if (::geteuid() == 0) TESSARY_SKIP_UNLESS("unprivileged", "root reads every directory");
  TempDir tmp;
  for (int i = 0; i < 600; ++i) WriteFile(tmp.Sub("a/f" + std::to_string(i) + ".so"), "x");
  for (const char* dir : {"a/m", "a/z", "b", "c/d"}) {
    ::mkdir(tmp.Sub(dir).c_str(), 0755);
    WriteFile(tmp.Sub(dir) + "/x.so", "x");
  }
  for (const char* dir : {"a/z", "b", "c/d", "a/m"}) ::chmod(tmp.Sub(dir).c_str(), 0);
  const std::string first = "open " + tmp.Sub("a/m") + ": permission denied";
  for (int round = 0; round < 10; ++round) {
    const RunResult r =
        tessary::testing::Run({TessaryBinary(), "-path", tmp.path(), "-out_path", tmp.Sub("out")});
    ASSERT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "path:  " + tmp.path() + "\nout_path:  " + tmp.Sub("out") +
                         "\njobs:  8000\nbrief:  true\nError:  " + first + "\n");
    EXPECT_EQ(MaskLogTimes(r.err), "<time> tessary start.\npanic: " + first + "\n");
    EXPECT_FALSE(tessary::testing::Exists(tmp.Sub("out/about_binary.json")));
  }
}

}  // namespace
}  // namespace tessary::business_cus
