#include "base/file.h"
#include "business_cus/githash.h"
#include "business_cus/map_turn.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "business_cus/file_status.h"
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

// The blob id of the open file `fd` at `path`, read with `chunk_size`,
// given that `head` was read from its start already.
std::string Hash(Hasher* h, int fd, const std::string& path, int64_t chunk_size,
                 std::string_view head = {}) {
  struct stat st;
  std::string err;
  EXPECT_TRUE(getFileSize(fd, path, &st, &err)) << err;
  base::BlobId d{};
  EXPECT_EQ(GitHash(fd, path, chunk_size, head, &st, h, &d, &err), HashResult::kHashed) << err;
  return tessary::testing::Hex(d);
}

std::string HashFile(Hasher* h, const std::string& path, int64_t chunk_size) {
  base::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(f.valid()) << path;
  return Hash(h, f.fd(), path, chunk_size);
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

// Files whose status gives another size than what they hold: the id is the
// blob id of the bytes read, with their real number in the header, whether
// the start of the file was read already (the signature test) or not.
TEST(GitHashTest, FileHoldingOtherThanItsSizeHasTheIdOfWhatItHolds) {
  int tried = 0;
  for (const char* path :
       {"/proc/self/cmdline", "/proc/self/environ", "/sys/devices/system/cpu/online"}) {
    SCOPED_TRACE(path);
    base::File f(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!f.valid() || ::fstat(f.fd(), &st) != 0) continue;
    const std::string content = tessary::testing::ReadFile(path);
    if (content.empty() || static_cast<size_t>(st.st_size) == content.size()) continue;
    ++tried;
    TempDir t;
    WriteFile(t.Sub("copy"), content);
    const std::string want = GitHashObject(t.Sub("copy"));
    Hasher h;
    for (const int64_t chunk : {int64_t{1}, int64_t{7}, int64_t{4096}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      EXPECT_EQ(Hash(&h, f.fd(), path, chunk), want);
      char head[4096];
      const ssize_t n = ::pread(f.fd(), head, std::min<size_t>(sizeof head, 3), 0);
      ASSERT_GT(n, 0);
      ASSERT_EQ(::lseek(f.fd(), n, SEEK_SET), n);
      EXPECT_EQ(Hash(&h, f.fd(), path, chunk, std::string_view(head, static_cast<size_t>(n))),
                want);
    }
  }
  if (tried == 0) GTEST_SKIP() << "no file here holds other than its size";
}

// The same with -digests: the digests and the size are those of the bytes
// the id stands for.
TEST(GitHashTest, DigestsOfAFileHoldingOtherThanItsSizeAreThoseOfWhatItHolds) {
  int tried = 0;
  for (const char* path : {"/proc/self/cmdline", "/proc/self/environ"}) {
    SCOPED_TRACE(path);
    base::File f(::open(path, O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!f.valid() || ::fstat(f.fd(), &st) != 0) continue;
    const std::string content = tessary::testing::ReadFile(path);
    if (content.empty() || static_cast<size_t>(st.st_size) == content.size()) continue;
    ++tried;
    TempDir t;
    WriteFile(t.Sub("copy"), content);
    const tessary::testing::CommandDigests want = tessary::testing::DigestsOf(t.Sub("copy"));
    Hasher h;
    h.WithDigests(nullptr);
    EXPECT_EQ(Hash(&h, f.fd(), path, 4096), want.hashcode);
    const FileDigests* d = h.digests();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::to_string(d->size), want.size);
    EXPECT_EQ(tessary::testing::Hex(d->sha1), want.sha1);
    std::string hex;
    base::AppendHex(&hex, d->sha256);
    base::AppendHex(&hex, d->gitoid_sha256);
    base::AppendHex(&hex, d->md5);
    EXPECT_EQ(hex, want.sha256 + want.gitoid_sha256 + want.md5);
  }
  if (tried == 0) GTEST_SKIP() << "no file here holds other than its size";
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

// The bytes this process has read so far, as /proc/self/io counts them.
uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// What the signature test read already is not read again: the rest is read
// from the position after it, for a big file hashed from a mapping too; the
// file is read once, never again from its start as for a file that holds
// other than its size.
TEST(GitHashTest, TakesTheHeadAlreadyRead) {
  TempDir t;
  // The first digest reads the SSL library's configuration.
  WriteFile(t.Sub("warm"), "x");
  Hasher warm;
  HashFile(&warm, t.Sub("warm"), 4096);
  for (size_t size : {size_t{10000}, size_t(kMapFrom + (1 << 20))}) {
    const std::string path = t.Sub("f" + std::to_string(size));
    const std::string content = RandomBytes(size, 42);
    WriteFile(path, content);
    const std::string want = GitHashObject(path);
    base::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(f.valid());
    Hasher h;
    // A big file is read where another has the turn to be mapped.
    for (bool other_maps : {false, true}) {
      int other = 0;
      MapTurnEntry other_turn(other_maps ? &other : nullptr);
      if (other_maps) other_turn.Take(int64_t{1} << 40);
      for (size_t head :
           {size_t{0}, size_t{1}, size_t{100}, size_t{4096}, std::min<size_t>(size, 10000)}) {
        SCOPED_TRACE("size " + std::to_string(size) + ", head " + std::to_string(head) +
                     (other_maps ? ", another file mapped" : ""));
        const auto at = static_cast<off_t>(head);
        ASSERT_EQ(::lseek(f.fd(), at, SEEK_SET), at);
        const uint64_t before = BytesRead();
        EXPECT_EQ(Hash(&h, f.fd(), path, kReadChunk, std::string_view(content).substr(0, head)),
                  want);
        // Less where windows were hashed from a mapping; a big file's
        // windows start at its start, so its head may be read again; the
        // reads of /proc/self/io are in it too.
        EXPECT_LE(BytesRead() - before, size - (size >= kMapFrom ? 0 : head) + 4096);
      }
      if (other_maps) other_turn.Unmapped();
    }
  }
}

TEST(GitHashTest, ReadErrorNamesThePath) {
  TempDir t;
  base::File f(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(f.valid());
  Hasher h;
  base::BlobId d{};
  std::string err;
  struct stat st;
  ASSERT_EQ(::fstat(f.fd(), &st), 0);
  EXPECT_EQ(GitHash(f.fd(), "the/dir", 4096, {}, &st, &h, &d, &err), HashResult::kFailed);
  EXPECT_EQ(err, "read the/dir: is a directory");
}

}  // namespace
}  // namespace tessary::business_cus
