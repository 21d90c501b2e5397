#include "base/file.h"
#include "business_cus/select.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "business_cus/file_status.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::TempDir;
using tessary::testing::WriteFile;

const config::Config& BuiltIn() { return tessary::testing::BuiltInConfig(); }

TEST(SuffixRulesTest, BuiltInLists) {
  const SuffixRules rules(BuiltIn().SuffixRights);
  struct Case {
    std::string path;
    SuffixVerdict want;
  };
  // Matching is by exact case: "a.GIF" and "a.gif" are both listed, but "a.Gif" is not and falls
  // through to kTest. A dot in a directory name gives no suffix, as "dir.so/x" shows.
  const std::vector<Case> cases = {
      {"x.so", SuffixVerdict::kWhite},     {"d/app.apk", SuffixVerdict::kWhite},
      {"lib.SO", SuffixVerdict::kTest},    {"notes.txt", SuffixVerdict::kBlack},
      {"a.GIF", SuffixVerdict::kBlack},    {"a.gif", SuffixVerdict::kBlack},
      {"a.Gif", SuffixVerdict::kTest},     {"x", SuffixVerdict::kTest},
      {"dir.so/x", SuffixVerdict::kTest},  {"x.", SuffixVerdict::kTest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("path: " + c.path);
    EXPECT_EQ(rules.Classify(c.path), c.want);
  }
}

TEST(SuffixRulesTest, WhiteListWinsOverBlackList) {
  // "so" stands in both lists here, so the verdict for "a.so" depends on which list wins.
  const SuffixRules rules(config::SuffixRights{{"so"}, {"so", "txt"}});
  EXPECT_EQ(rules.Classify("a.so"), SuffixVerdict::kWhite);
  EXPECT_EQ(rules.Classify("a.txt"), SuffixVerdict::kBlack);
}

// With -archives a black-listed file is opened all the same, to tell an
// archive by its content; the switch is one of the rules, so a cache made
// without it is not taken for one made with it, while the rules without it
// are encoded as they were before it.
TEST(SelectionRulesTest, ArchivesOpenBlackListedFiles) {
  const SelectionRules plain = SelectionRules::Of(BuiltIn(), {"x"});
  const SelectionRules archives = SelectionRules::Of(BuiltIn(), {"x"}, true);
  EXPECT_FALSE(plain.archives());
  EXPECT_TRUE(archives.archives());
  for (const SuffixVerdict v : {SuffixVerdict::kWhite, SuffixVerdict::kTest}) {
    EXPECT_TRUE(plain.Opened(v));
    EXPECT_TRUE(archives.Opened(v));
  }
  EXPECT_FALSE(plain.Opened(SuffixVerdict::kBlack));
  EXPECT_TRUE(archives.Opened(SuffixVerdict::kBlack));
  EXPECT_EQ(archives.encoding(), plain.encoding() + "archives\n");
  EXPECT_EQ(plain.encoding().find("archives"), std::string::npos);
  // The rest of the rules is read as without it.
  EXPECT_TRUE(archives.Excluded({"x"}));
  EXPECT_EQ(archives.head_size(), plain.head_size());
}

TEST(MatchesSignatureTest, BuiltInFlags) {
  struct Case {
    std::string name;
    std::string window;
    bool want;
  };
  // "\x7f" is split from "ELF" because a hex escape would swallow the E as another digit. Strings
  // holding a zero byte need an explicit length, or they would end at it.
  const std::vector<Case> cases = {
      {"elf header", "\x7f" "ELF\x02\x01\x01", true},
      {"elf header alone", "\x7f" "ELF", true},
      {"truncated header", "\x7f" "EL", false},
      {"header not at start", " \x7f" "ELF", false},
      {"text", "hello, world\n", false},
      {"zero byte first", std::string("\0abc", 4), true},
      {"zero byte in the middle", std::string("ab\0cd", 5), true},
      {"zero byte last", std::string(1023, 'x') + std::string(1, '\0'), true},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchesSignature(c.window, BuiltIn().BinaryFlags), c.want);
  }
}

TEST(SignatureTestTest, LooksAtTheFirstKilobyteOfOneRead) {
  TempDir dir;
  auto with_zero_at = [](size_t offset, size_t size) {
    std::string s(size, 'a');
    s[offset] = '\0';
    return s;
  };
  const std::string elf = std::string("\x7f" "ELF") + std::string(100, 'x');
  using V = SignatureVerdict;
  struct Case {
    std::string name;
    std::string content;
    V want;
    size_t got;
    int64_t size = -1;  // by the file's status; -1: the content's
  };
  const std::vector<Case> cases = {
      {"zero at 1023", with_zero_at(1023, 2000), V::kSelected, 2000},
      {"zero at 1024", with_zero_at(1024, 2000), V::kNotSelected, 2000},
      {"elf header", elf, V::kSelected, 104},
      {"text", std::string(10000, 'z'), V::kNotSelected, 4096},
      {"large with zero late", with_zero_at(5000, 10000), V::kNotSelected, 4096},
      {"empty", "", V::kNotSelected, 0},
      // The read gives less or more than the status: only a match stands.
      {"cut short", "text", V::kUnsure, 4, 10},
      {"cut short, read size", std::string(5000, 'z'), V::kUnsure, 4096, 3},
      {"read size of more", std::string(5000, 'z'), V::kNotSelected, 4096, 1 << 20},
      {"empty by status", "", V::kUnsure, 0, 4096},
      {"grew", "text", V::kUnsure, 4, 0},
      {"cut short binary", elf, V::kSelected, 104, 1000},
  };
  const SelectionRules rules = tessary::testing::BuiltInRules();
  auto buf = std::make_unique<char[]>(rules.head_size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Sub("f");
    WriteFile(path, c.content);
    base::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(f.valid());
    size_t got = 12345;
    V verdict = V::kSelected;
    std::string err;
    const int64_t size = c.size < 0 ? static_cast<int64_t>(c.content.size()) : c.size;
    ASSERT_TRUE(rules.Test(f.fd(), path, size, buf.get(), &got, &verdict, &err)) << err;
    EXPECT_EQ(verdict, c.want);
    EXPECT_EQ(got, c.got);
    EXPECT_EQ(std::string(buf.get(), got), c.content.substr(0, got));
    // One read only: the position is right after the bytes it returned.
    EXPECT_EQ(::lseek(f.fd(), 0, SEEK_CUR), static_cast<off_t>(got));
  }
}

TEST(SignatureTestTest, ReadErrorNamesThePath) {
  TempDir dir;
  base::File f(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(f.valid());
  const SelectionRules rules = tessary::testing::BuiltInRules();
  auto buf = std::make_unique<char[]>(rules.head_size());
  size_t got = 0;
  SignatureVerdict verdict;
  std::string err;
  EXPECT_FALSE(rules.Test(f.fd(), "some/dir", 0, buf.get(), &got, &verdict, &err));
  EXPECT_EQ(err, "read some/dir: is a directory");
}

}  // namespace
}  // namespace tessary::business_cus
