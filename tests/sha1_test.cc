#include "base/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessary::base {
namespace {

// FIPS 180's examples; a digest fed in pieces, begun again after each.
TEST(Sha1Test, GivesTheDigestWholeOrInPieces) {
  struct Case {
    std::string_view message;
    const char* hex;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  Sha1 sha;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    BlobId id;
    ASSERT_TRUE(Sha1Of(c.message, &id));
    EXPECT_EQ(BlobIdToHex(id), c.hex);
    sha.Begin();
    for (const char ch : c.message) sha.Update(&ch, 1);
    ASSERT_TRUE(sha.Final(&id));
    EXPECT_EQ(sha.failure(), nullptr);
    EXPECT_EQ(BlobIdToHex(id), c.hex);
  }
}

}  // namespace
}  // namespace tessary::base
