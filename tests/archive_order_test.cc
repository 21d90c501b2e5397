#include "business_cus/archive_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::business_cus {
namespace {

// Each call as "PATH" for an entry (with " +digests" when it has them),
// "skipped PATH: REASON" for a skip.
class Calls : public ArchiveSink {
 public:
  void Selected(std::string_view path, time_t, const base::BlobId&,
                const FileDigests* digests) override {
    calls.push_back(std::string(path) + (digests ? " +digests" : ""));
  }
  void Skipped(std::string_view path, std::string_view reason) override {
    calls.push_back("skipped " + std::string(path) + ": " + std::string(reason));
  }
  std::vector<std::string> calls;
};

ArchiveRecord Entry(const std::string& path) { return ArchiveRecord{path, {}, 0, {}, {}}; }

TEST(ArchiveOrderTest, HeldMembersComeAfterTheEntryOfTheirArchive) {
  Calls sink;
  ArchiveOrder order(&sink, 1 << 20);
  const FileDigests digests;
  order.Selected("a", 0, {}, nullptr);
  order.Hold();
  order.Selected("n.tar//x", 0, {}, &digests);
  order.Hold();
  order.Skipped("n.tar//m.tar//y", "truncated");
  const ArchiveRecord inner = Entry("n.tar//m.tar");
  order.Release(&inner);
  order.Selected("n.tar//z", 0, {}, nullptr);
  EXPECT_EQ(sink.calls, std::vector<std::string>{"a"});
  const ArchiveRecord outer = Entry("n.tar");
  order.Release(&outer);
  order.Hold();
  order.Selected("bad.tar//w", 0, {}, nullptr);
  order.Release(nullptr);
  EXPECT_EQ(sink.calls,
            (std::vector<std::string>{"a", "n.tar", "n.tar//x +digests", "n.tar//m.tar",
                                      "skipped n.tar//m.tar//y: truncated", "n.tar//z",
                                      "bad.tar//w"}));
}

// Past what may be held, all of it is handed on at once, and so is what
// comes after it; the entries of the archives come after their members.
TEST(ArchiveOrderTest, PastWhatMayBeHeldAllIsHandedOn) {
  Calls sink;
  ArchiveOrder order(&sink, 3 * sizeof(ArchiveRecord));
  order.Hold();
  order.Selected("o//a", 0, {}, nullptr);
  order.Hold();
  order.Selected("o//i//b", 0, {}, nullptr);
  EXPECT_EQ(sink.calls, std::vector<std::string>{});
  order.Selected("o//i//c", 0, {}, nullptr);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"o//a", "o//i//b", "o//i//c"}));
  order.Selected("o//i//d", 0, {}, nullptr);
  const ArchiveRecord inner = Entry("o//i");
  order.Release(&inner);
  // A hold begun after is held again.
  order.Hold();
  order.Selected("o//j//e", 0, {}, nullptr);
  const ArchiveRecord next = Entry("o//j");
  order.Release(&next);
  const ArchiveRecord outer = Entry("o");
  order.Release(&outer);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"o//a", "o//i//b", "o//i//c", "o//i//d", "o//i",
                                                  "o//j", "o//j//e", "o"}));
}

}  // namespace
}  // namespace tessary::business_cus
