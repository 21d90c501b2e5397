#include "base/sip_hash.h"

#include <gtest/gtest.h>
#include <string>

namespace tessary::base {
namespace {

// The reference vectors of SipHash-2-4: key 00 01 ... 0f, message 00 01 ...
// of each length.
TEST(SipHashTest, GivesTheReferenceVectors) {
  const SipKey key = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::string message;
  for (int i = 0; i < 16; ++i) message.push_back(static_cast<char>(i));
  EXPECT_EQ(SipHash(key, message.substr(0, 0)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(SipHash(key, message.substr(0, 1)), 0x74f839c593dc67fdULL);
  EXPECT_EQ(SipHash(key, message.substr(0, 15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHashTest, TheProcessKeyIsFixedWithinAProcess) {
  EXPECT_EQ(&ProcessSipKey(), &ProcessSipKey());
  EXPECT_NE(ProcessSipKey(), (SipKey{0, 0}));
}

}  // namespace
}  // namespace tessary::base
