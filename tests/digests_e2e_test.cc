// End-to-end runs of the tessary binary with -digests: every digest of each
// entry is the one the usual commands give for the file, whichever way the
// file is read.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "business_cus/githash.h"
#include "business_cus/map_turn.h"
#include "test_util.h"

namespace tessary::testing {
namespace {

using business_cus::kLanesFrom;
using business_cus::kMapFrom;
using business_cus::kReadChunk;

constexpr time_t kMtime = 1700000000;

struct DigestCase {
  const char* name;
  int64_t size;
  int64_t written;  // of `size`, the bytes written; the rest is a hole
};

// Bytes that differ from offset to offset, the ELF magic first.
std::string Content(int64_t n) {
  std::string s(static_cast<size_t>(n), '\0');
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  s.replace(0, std::min(s.size(), kElf.size()), kElf.substr(0, s.size()));
  return s;
}

TEST(E2eDigests, EveryDigestIsTheCommandsOne) {
  const std::vector<DigestCase> cases = {
      {"a_empty.so", 0, 0},
      {"b_chunk_less.so", kReadChunk - 1, kReadChunk - 1},
      {"c_chunk.so", kReadChunk, kReadChunk},
      {"d_chunk_more.so", kReadChunk + 1, kReadChunk + 1},
      // Around where the digests are made beside each other.
      {"e_lanes_less.so", kLanesFrom - 1, kLanesFrom - 1},
      {"f_lanes.so", kLanesFrom, kLanesFrom},
      {"g_lanes_more.so", kLanesFrom + 1, kLanesFrom + 1},
      // Read in part through a mapping.
      {"h_mapped.so", kMapFrom + kReadChunk + 7, kMapFrom + kReadChunk + 7},
      // Selected by its signature, whose test read its start already.
      {"i_head_read", 100000, 100000},
      {"j_sparse.so", (int64_t{2} << 30) + 3, 1 << 20},
  };
  TempDir tmp(uint64_t{256} << 20);
  ASSERT_EQ(::mkdir(tmp.Sub("t").c_str(), 0755), 0);
  std::vector<DigestsEntry> want;
  for (const DigestCase& c : cases) {
    const std::string path = tmp.Sub("t/" + std::string(c.name));
    WriteFile(path, Content(c.written));
    if (c.size != c.written) {
      ASSERT_EQ(::truncate(path.c_str(), c.size), 0) << path;
    }
    SetMtime(path, kMtime);
    want.push_back({LocalTime(kMtime), c.name, DigestsOf(path)});
    EXPECT_EQ(want.back().digests.size, std::to_string(c.size)) << path;
  }
  const RunResult r = RunTessary({"-path", "t", "-brief=false", "-digests"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Echo("t", "", 8000, false) + "digests:  true\n");
  EXPECT_EQ(ReadFile(tmp.Sub(kReport)), DigestsReport(want));
}

}  // namespace
}  // namespace tessary::testing
