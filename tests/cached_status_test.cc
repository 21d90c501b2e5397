#include "business_cus/cached_status.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessary::business_cus {
namespace {

// A file is unchanged only when none of the status it is known by moved;
// the rest of its status (its mode, its access time) is not part of it.
TEST(UnchangedTest, EveryFieldOfTheStatusCounts) {
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_dev = 2049;
  st.st_ino = 12;
  st.st_size = 120;
  st.st_mtim = {1, 123456789};
  st.st_ctim = {1, 999999999};
  EXPECT_TRUE(Unchanged(st, st));
  struct stat other = st;
  other.st_mode = S_IFREG | 0600;
  other.st_atim = {7, 7};
  EXPECT_TRUE(Unchanged(st, other));
  for (auto change : {+[](struct stat* s) { ++s->st_dev; }, +[](struct stat* s) { ++s->st_ino; },
                      +[](struct stat* s) { ++s->st_size; },
                      +[](struct stat* s) { ++s->st_mtim.tv_sec; },
                      +[](struct stat* s) { ++s->st_mtim.tv_nsec; },
                      +[](struct stat* s) { ++s->st_ctim.tv_sec; },
                      +[](struct stat* s) { --s->st_ctim.tv_nsec; }}) {
    other = st;
    change(&other);
    EXPECT_FALSE(Unchanged(st, other));
    EXPECT_FALSE(Unchanged(other, st));
  }
}

}  // namespace
}  // namespace tessary::business_cus
