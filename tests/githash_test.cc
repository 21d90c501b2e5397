#include "base/file.h"
#include "business_cus/githash.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "business_cus/fs.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::GitHashObject;
using tessary::testing::TempDir;
using tessary::testing::WriteFile;

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// The blob id of the file at `path`, read with `chunk_size`.
std::string HashFile(Hasher* h, const std::string& path, int64_t chunk_size) {
  base::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(f.valid()) << path;
  Digest d{};
  std::string err;
  EXPECT_TRUE(h->GitHash(f.fd(), path, chunk_size, &d, &err)) << err;
  return HexDigest(d);
}

TEST(GitHashTest, KnownBlobIds) {
  TempDir t;
  WriteFile(t.Sub("empty"), "");
  WriteFile(t.Sub("abc"), "abc");
  Hasher h;
  EXPECT_EQ(HashFile(&h, t.Sub("empty"), 4096), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  EXPECT_EQ(HashFile(&h, t.Sub("abc"), 4096), GitHashObject(t.Sub("abc")));
  EXPECT_EQ(HashFile(&h, t.Sub("empty"), 4096), GitHashObject(t.Sub("empty")));
}

TEST(GitHashTest, MatchesGitForEveryChunkSize) {
  TempDir t;
  const std::vector<size_t> sizes = {0, 1, 6, 7, 8, 4095, 4096, 4097, 3 * 4096 + 5};
  std::vector<std::string> want;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string path = t.Sub("f" + std::to_string(i));
    WriteFile(path, RandomBytes(sizes[i], static_cast<unsigned>(i + 1)));
    want.push_back(GitHashObject(path));
  }
  // One hasher for all, as a worker reuses it: a smaller chunk after a larger
  // one, and the other way round.
  Hasher h;
  for (int64_t chunk : {int64_t{7}, int64_t{1}, int64_t{4096}, int64_t{7}}) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", size " + std::to_string(sizes[i]));
      EXPECT_EQ(HashFile(&h, t.Sub("f" + std::to_string(i)), chunk), want[i]);
    }
  }
}

TEST(GitHashTest, HashesFromTheStartWhateverThePosition) {
  TempDir t;
  const std::string path = t.Sub("f");
  WriteFile(path, RandomBytes(10000, 42));
  base::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(f.valid());
  char buf[100];
  ASSERT_EQ(::read(f.fd(), buf, sizeof buf), 100);
  Hasher h;
  Digest d{};
  std::string err;
  ASSERT_TRUE(h.GitHash(f.fd(), path, 4096, &d, &err)) << err;
  EXPECT_EQ(HexDigest(d), GitHashObject(path));
  // And again once the first hash has read to the end.
  ASSERT_TRUE(h.GitHash(f.fd(), path, 4096, &d, &err)) << err;
  EXPECT_EQ(HexDigest(d), GitHashObject(path));
}

TEST(GitHashTest, ReadErrorNamesThePath) {
  TempDir t;
  base::File f(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(f.valid());
  Hasher h;
  Digest d{};
  std::string err;
  EXPECT_FALSE(h.GitHash(f.fd(), "the/dir", 4096, &d, &err));
  EXPECT_EQ(err, "read the/dir: is a directory");
}

TEST(GitHashTest, HashBytesEqualsTheFileHash) {
  TempDir t;
  Hasher h;
  for (size_t n : {size_t{0}, size_t{3}, size_t{5000}}) {
    SCOPED_TRACE("size " + std::to_string(n));
    const std::string content = RandomBytes(n, static_cast<unsigned>(n));
    const std::string path = t.Sub("b" + std::to_string(n));
    WriteFile(path, content);
    EXPECT_EQ(HexDigest(h.HashBytes(content)), GitHashObject(path));
  }
}

TEST(HexDigestTest, FortyLowerCaseDigits) {
  Digest d;
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(i * 13 + 0x0a);
  EXPECT_EQ(HexDigest(d), "0a1724313e4b5865727f8c99a6b3c0cddae7f401");
  Digest zero{};
  EXPECT_EQ(HexDigest(zero), std::string(40, '0'));
}

}  // namespace
}  // namespace tessary::business_cus
