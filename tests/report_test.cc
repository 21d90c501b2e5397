// The report's JSON text, byte for byte.
#include "business_cus/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "business_cus/order_key.h"
#include "test_util.h"

namespace tessary::business_cus {
namespace {

// Keeps what is written to it, a piece at a time.
class Pieces : public base::ByteSink {
 public:
  bool Write(std::string_view bytes, std::string*) override {
    pieces.emplace_back(bytes);
    return true;
  }
  std::string Text() const {
    std::string all;
    for (const std::string& p : pieces) all += p;
    return all;
  }
  std::vector<std::string> pieces;
};

base::BlobId Filled(unsigned char b) {
  base::BlobId d;
  d.fill(b);
  return d;
}

// An id for each number, its bytes as mixed as a digest's.
base::BlobId Numbered(uint32_t n) {
  uint64_t x = n + 0x9e3779b97f4a7c15u;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  x ^= x >> 31;
  base::BlobId d{};
  d.fill(0x5a);
  std::memcpy(d.data(), &x, sizeof x);
  std::memcpy(d.data() + 8, &n, sizeof n);
  return d;
}

// A scan's entries as a test scripts them: the chunks each Take hands out,
// and how far the list is complete then.
class Scripted : public EntryStream {
 public:
  struct Step {
    std::vector<EntryChunk> chunks;
    Complete complete;
  };

  bool Take(Taken* t) override {
    if (steps.empty()) {
      t->complete = {true, {}};
      return false;
    }
    for (EntryChunk& c : steps.front().chunks) t->chunks.push_back(std::move(c));
    t->complete = steps.front().complete;
    steps.pop_front();
    return !steps.empty();
  }
  bool Finish(ScanError* err) override {
    if (failure.text.empty()) return true;
    *err = failure;
    return false;
  }

  std::deque<Step> steps;
  ScanError failure;
};

std::string Key(uint32_t pos) { return KeyOf("", pos); }

ReportDocument Doc(bool brief, std::string version, std::unique_ptr<Scripted> s) {
  return {brief, std::move(version), ".", std::move(s), {}};
}

std::string Detailed(const std::string& time, const std::string& path, const base::BlobId& id) {
  std::string text;
  AppendDetailedEntry(&text, time, path, id);
  return text;
}

std::string Text(ReportDocument* doc) {
  Pieces out;
  ScanError err;
  EXPECT_TRUE(WriteReport(doc, ::testing::TempDir(), &out, &err)) << err.text;
  return out.Text();
}

// Chunks that come out of order, the later ones before the list is complete
// up to them, are written in key order; of equal ids the first in list order
// stays, even when a later one came first.
TEST(WriteReportTest, BriefInListOrderFirstOfEachId) {
  auto s = std::make_unique<Scripted>();
  EntryChunk late, early, skipped;
  late.Add(Key(3), EntryChunk::Kind::kEntry, Filled(0x01), "");
  late.Add(Key(4), EntryChunk::Kind::kEntry, Filled(0xab), "");
  early.Add(Key(1), EntryChunk::Kind::kEntry, Filled(0x01), "");
  skipped.Add(Key(2), EntryChunk::Kind::kSkipped, {}, "open b: permission denied");
  skipped.Add(Key(5), EntryChunk::Kind::kSkipped, {}, "open e: permission denied");
  s->steps.push_back({{}, {false, Key(0)}});
  s->steps.emplace_back();
  s->steps.back().chunks.push_back(std::move(late));
  s->steps.back().complete = {false, Key(1)};
  s->steps.emplace_back();
  s->steps.back().chunks.push_back(std::move(skipped));
  s->steps.back().chunks.push_back(std::move(early));
  s->steps.back().complete = {true, {}};
  ReportDocument doc = Doc(true, "v0.1", std::move(s));
  EXPECT_EQ(Text(&doc),
            "{\n"
            "  \"build\": [\n"
            "    \"0101010101010101010101010101010101010101\",\n"
            "    \"abababababababababababababababababababab\"\n"
            "  ],\n"
            "  \"metadata\": {\n"
            "    \"tool_version\": \"v0.1\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(doc.skipped,
            (std::vector<std::string>{"open b: permission denied", "open e: permission denied"}));
}

TEST(WriteReportTest, NoBuild) {
  for (bool brief : {true, false}) {
    SCOPED_TRACE(brief ? "brief" : "detailed");
    // No entries at all, or only files that could not be read.
    auto s = std::make_unique<Scripted>();
    EntryChunk skipped;
    skipped.Add(Key(0), EntryChunk::Kind::kSkipped, {}, "open a: permission denied");
    s->steps.emplace_back();
    s->steps.back().chunks.push_back(std::move(skipped));
    s->steps.back().complete = {true, {}};
    ReportDocument docs[] = {Doc(brief, "v0.1", nullptr), Doc(brief, "v0.1", std::move(s))};
    for (ReportDocument& doc : docs) {
      EXPECT_EQ(Text(&doc),
                "{\n"
                "  \"build\": null,\n"
                "  \"metadata\": {\n"
                "    \"tool_version\": \"v0.1\"\n"
                "  }\n"
                "}");
    }
  }
}

TEST(WriteReportTest, DetailedEntries) {
  auto s = std::make_unique<Scripted>();
  EntryChunk c;
  c.Add(Key(0), EntryChunk::Kind::kEntry, Filled(0x01),
        Detailed("2024-01-02 03:04:05", "lib/a&b.so", Filled(0x01)));
  c.Add(Key(1), EntryChunk::Kind::kEntry, Filled(0x01),
        Detailed("1999-12-31 23:59:59", ".", Filled(0x01)));
  s->steps.emplace_back();
  s->steps.back().chunks.push_back(std::move(c));
  s->steps.back().complete = {true, {}};
  ReportDocument doc = Doc(false, "v<1>", std::move(s));
  EXPECT_EQ(Text(&doc),
            "{\n"
            "  \"build\": [\n"
            "    {\n"
            "      \"created_time\": \"2024-01-02 03:04:05\",\n"
            "      \"file_path\": \"lib/a\\u0026b.so\",\n"
            "      \"hashcode\": \"0101010101010101010101010101010101010101\"\n"
            "    },\n"
            "    {\n"
            "      \"created_time\": \"1999-12-31 23:59:59\",\n"
            "      \"file_path\": \".\",\n"
            "      \"hashcode\": \"0101010101010101010101010101010101010101\"\n"
            "    }\n"
            "  ],\n"
            "  \"metadata\": {\n"
            "    \"tool_version\": \"v\\u003c1\\u003e\"\n"
            "  }\n"
            "}");
}

// A long report, held back whole by its first entry until the end (a big
// file early in the list), goes out in pieces and in list order: the
// entries that wait past the window's memory go to a temporary file and
// come back in their turn.
TEST(WriteReportTest, LongReportHeldBackByItsFirstEntry) {
  constexpr uint32_t kCount = 200000;  // some 30 MB of entries
  std::vector<uint32_t> order(kCount - 1);
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (bool brief : {false, true}) {
    SCOPED_TRACE(brief ? "brief" : "detailed");
    auto s = std::make_unique<Scripted>();
    const auto text_of = [&](uint32_t i) {
      return brief ? std::string() : Detailed("t", "p<" + std::to_string(i), Numbered(i % 30000));
    };
    // Runs of consecutive entries, as batches give them, in shuffled order.
    for (size_t at = 0; at < order.size(); at += 1000) {
      s->steps.emplace_back();
      EntryChunk c;
      for (size_t k = at; k < std::min(order.size(), at + 1000); ++k) {
        if (k > at && order[k] < order[k - 1]) {
          s->steps.back().chunks.push_back(std::move(c));
          c = EntryChunk();
        }
        c.Add(Key(order[k]), EntryChunk::Kind::kEntry, Numbered(order[k] % 30000),
              text_of(order[k]));
      }
      s->steps.back().chunks.push_back(std::move(c));
      s->steps.back().complete = {false, Key(0)};
    }
    EntryChunk first;
    first.Add(Key(0), EntryChunk::Kind::kEntry, Numbered(0), text_of(0));
    s->steps.emplace_back();
    s->steps.back().chunks.push_back(std::move(first));
    s->steps.back().complete = {true, {}};

    std::string want = "{\n  \"build\": [";
    for (uint32_t i = 0; i < (brief ? 30000 : kCount); ++i) {
      std::string entry =
          brief ? ",\n    \"" + tessary::testing::Hex(Numbered(i)) + "\"" : text_of(i);
      if (i == 0) entry.erase(0, 1);
      want += entry;
    }
    want += "\n  ],\n  \"metadata\": {\n    \"tool_version\": \"v0.1\"\n  }\n}";
    ReportDocument doc = Doc(brief, "v0.1", std::move(s));
    Pieces out;
    ScanError err;
    ASSERT_TRUE(WriteReport(&doc, ::testing::TempDir(), &out, &err)) << err.text;
    if (!brief) {
      EXPECT_GT(out.pieces.size(), 2u);
    }
    for (const std::string& p : out.pieces)
      EXPECT_LE(p.size(), (2u << 20)) << "a piece is not the whole text";
    ASSERT_EQ(out.Text().size(), want.size());
    EXPECT_TRUE(out.Text() == want);
  }
}

// The sink's first error ends the writing and is the result, unless the
// scan failed: its failure is the one told.
TEST(WriteReportTest, StopsAtTheFirstWriteError) {
  class Failing : public base::ByteSink {
   public:
    bool Write(std::string_view, std::string* err) override {
      ++calls;
      *err = "write out/about_binary.json: no space left on device";
      return false;
    }
    int calls = 0;
  };
  for (bool scan_fails : {false, true}) {
    Failing out;
    auto s = std::make_unique<Scripted>();
    for (uint32_t step = 0; step < 4; ++step) {
      s->steps.emplace_back();
      EntryChunk c;
      for (uint32_t i = 0; i < 10000; ++i) {
        c.Add(Key(step * 10000 + i), EntryChunk::Kind::kEntry, Numbered(step * 10000 + i), "");
      }
      s->steps.back().chunks.push_back(std::move(c));
      s->steps.back().complete = {step == 3, Key(step * 10000 + 10000)};
    }
    if (scan_fails) s->failure = {"open tree/d: permission denied", true};
    ReportDocument doc = Doc(true, "v0.1", std::move(s));
    ScanError err;
    EXPECT_FALSE(WriteReport(&doc, ::testing::TempDir(), &out, &err));
    EXPECT_EQ(err.text, scan_fails ? "open tree/d: permission denied"
                                   : "write out/about_binary.json: no space left on device");
    EXPECT_EQ(err.walk, scan_fails);
    EXPECT_EQ(out.calls, 1);
  }
}

}  // namespace
}  // namespace tessary::business_cus
