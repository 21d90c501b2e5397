/*
 * Checks how a path's suffix and a file's leading bytes decide whether it counts as binary, mostly
 * with the rules of the built-in configuration. The suffix and signature tables work on strings in
 * memory, while the later tests hand checkBinaryFile a real descriptor and look at its result,
 * byte count, buffer and error text. Table rows run under SCOPED_TRACE so that a failure names its
 * row.
 */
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

TEST(CheckBinaryFileTest, LooksAtTheFirstKilobyteOfOneRead) {
  TempDir dir;
  // `offset` must be below `size`.
  auto with_zero_at = [](size_t offset, size_t size) {
    std::string s(size, 'a');
    s[offset] = '\0';
    return s;
  };
  struct Case {
    std::string name;
    std::string content;
    bool pass;
    size_t got;
  };
  // Offset 1023 is the last byte examined and 1024 the first one ignored, although up to 4096
  // bytes are read.
  const std::vector<Case> cases = {
      {"zero at 1023", with_zero_at(1023, 2000), true, 2000},
      {"zero at 1024", with_zero_at(1024, 2000), false, 2000},
      {"elf header", std::string("\x7f" "ELF") + std::string(100, 'x'), true, 104},
      {"text", std::string(10000, 'z'), false, 4096},
      {"large with zero late", with_zero_at(5000, 10000), false, 4096},
      {"empty", "", false, 0},
  };
  auto buf = std::make_unique<char[]>(kSignatureReadSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Sub("f");
    WriteFile(path, c.content);
    base::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(f.valid());
    // Both outputs start with wrong values, so a call that leaves them unset fails the checks
    // below.
    size_t got = 12345;
    bool pass = !c.pass;
    std::string err;
    ASSERT_TRUE(checkBinaryFile(f.fd(), path, BuiltIn().BinaryFlags, buf.get(), &got, &pass, &err))
        << err;
    EXPECT_EQ(pass, c.pass);
    EXPECT_EQ(got, c.got);
    // The buffer is shared by all rows, so only its first `got` bytes belong to this one.
    EXPECT_EQ(std::string(buf.get(), got), c.content.substr(0, got));
    // One read only: the position is right after the bytes it returned.
    EXPECT_EQ(::lseek(f.fd(), 0, SEEK_CUR), static_cast<off_t>(got));
  }
}

TEST(CheckBinaryFileTest, ReadErrorNamesThePath) {
  TempDir dir;
  // A directory can be opened for reading, but read() on it fails with EISDIR. The path passed
  // below differs from the real one, which shows that the message uses the argument.
  base::File f(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(f.valid());
  auto buf = std::make_unique<char[]>(kSignatureReadSize);
  size_t got = 0;
  bool pass = false;
  std::string err;
  EXPECT_FALSE(checkBinaryFile(f.fd(), "some/dir", BuiltIn().BinaryFlags, buf.get(), &got, &pass,
                               &err));
  EXPECT_EQ(err, "read some/dir: is a directory");
}

}  // namespace
}  // namespace tessary::business_cus
