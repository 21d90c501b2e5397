// Replacing a file at once: a new one written beside it, renamed over it.
#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace tessary::base {
namespace {

using tessary::testing::Exists;
using tessary::testing::IsDir;
using tessary::testing::ModeOf;
using tessary::testing::ReadFile;
using tessary::testing::ScopedUmask;
using tessary::testing::TempDir;
using tessary::testing::WriteFile;
using Strings = std::vector<std::string>;

// The names in `path`, dot files included, sorted: a left-over temporary
// file would show.
Strings Names(const std::string& path) { return tessary::testing::ListDir(path); }

// Replaces `path` with `bytes`, written in two pieces.
bool Replace(const std::string& path, const std::string& bytes, std::string* err) {
  AtomicFile f;
  const size_t half = bytes.size() / 2;
  return f.Create(path, err) && f.Write(std::string_view(bytes).substr(0, half), err) &&
         f.Write(std::string_view(bytes).substr(half), err) && f.Commit(err);
}

TEST(AtomicFileTest, CreatesTheFileWithModeLessUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{0}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir t;
    ScopedUmask scoped(mask);
    const std::string path = t.Sub("about_binary.json");
    const std::string bytes = std::string("{\n  \"build\": null\n}") + std::string(1, '\0') + "x";
    std::string err;
    ASSERT_TRUE(Replace(path, bytes, &err)) << err;
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_TRUE(S_ISREG(ModeOf(path)));
    EXPECT_EQ(ModeOf(path) & 07777, 0666u & ~mask);
    EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
  }
}

TEST(AtomicFileTest, ReplacingKeepsTheMode) {
  TempDir t;
  ScopedUmask scoped(022);
  const std::string path = t.Sub("about_binary.json");
  WriteFile(path, "an older and much longer report than the new one");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  std::string err;
  ASSERT_TRUE(Replace(path, "new", &err)) << err;
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(ModeOf(path) & 07777, 0600u);
  EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
}

TEST(AtomicFileTest, DirectoryAtTheNameIsLeftAlone) {
  TempDir t;
  const std::string path = t.Sub("about_binary.json");
  WriteFile(path + "/inside", "keep");
  std::string err;
  EXPECT_FALSE(Replace(path, "new", &err));
  EXPECT_EQ(err, "open " + path + ": is a directory");
  EXPECT_TRUE(IsDir(path));
  EXPECT_EQ(Names(path), Strings{"inside"});
  EXPECT_EQ(ReadFile(path + "/inside"), "keep");
  EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
}

TEST(AtomicFileTest, MissingDirectoryFailsNamingTheReport) {
  TempDir t;
  const std::string path = t.Sub("no/about_binary.json");
  std::string err;
  EXPECT_FALSE(Replace(path, "x", &err));
  EXPECT_EQ(err, "open " + path + ": no such file or directory");
  EXPECT_FALSE(Exists(t.Sub("no")));
}

TEST(AtomicFileTest, NotCommittedLeavesNothingBehind) {
  TempDir t;
  const std::string path = t.Sub("about_binary.json");
  WriteFile(path, "earlier");
  {
    AtomicFile f;
    std::string err;
    ASSERT_TRUE(f.Create(path, &err)) << err;
    ASSERT_TRUE(f.Write("half a report", &err)) << err;
  }
  EXPECT_EQ(ReadFile(path), "earlier");
  EXPECT_EQ(Names(t.path()), Strings{"about_binary.json"});
}

}  // namespace
}  // namespace tessary::base
