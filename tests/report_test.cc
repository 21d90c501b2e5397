// The report's JSON text, byte for byte.
#include "business_cus/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace tessary::business_cus {
namespace {

using tessary::testing::LocalTime;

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

std::string Text(const ReportDocument& doc) {
  Pieces out;
  std::string err;
  EXPECT_TRUE(WriteReport(doc, &out, &err)) << err;
  return out.Text();
}

TEST(WriteReportTest, Brief) {
  ReportDocument doc{true, "v0.1", "root", {}, {}};
  doc.build.Add("a", Filled(0x01), 10, "");
  doc.build.Add("b", Filled(0xab), 20, "");
  EXPECT_EQ(Text(doc),
            "{\n"
            "  \"build\": [\n"
            "    \"0101010101010101010101010101010101010101\",\n"
            "    \"abababababababababababababababababababab\"\n"
            "  ],\n"
            "  \"metadata\": {\n"
            "    \"tool_version\": \"v0.1\"\n"
            "  }\n"
            "}");
}

TEST(WriteReportTest, NoBuild) {
  for (bool brief : {true, false}) {
    SCOPED_TRACE(brief ? "brief" : "detailed");
    const ReportDocument doc{brief, "v0.1", "root", {}, {}};
    EXPECT_EQ(Text(doc),
              "{\n"
              "  \"build\": null,\n"
              "  \"metadata\": {\n"
              "    \"tool_version\": \"v0.1\"\n"
              "  }\n"
              "}");
  }
}

TEST(WriteReportTest, DetailedPathsRelativeToTheScanPath) {
  ReportDocument doc{false, "v<1>", "root/", {}, {}};
  doc.build.Add("a", Filled(0x01), 1704164645, "root/lib/a&b.so");
  doc.build.Add("b", Filled(0x02), 946684799, "root");
  EXPECT_EQ(Text(doc),
            "{\n"
            "  \"build\": [\n"
            "    {\n"
            "      \"created_time\": \"" + LocalTime(1704164645) + "\",\n"
            "      \"file_path\": \"lib/a\\u0026b.so\",\n"
            "      \"hashcode\": \"0101010101010101010101010101010101010101\"\n"
            "    },\n"
            "    {\n"
            "      \"created_time\": \"" + LocalTime(946684799) + "\",\n"
            "      \"file_path\": \".\",\n"
            "      \"hashcode\": \"0202020202020202020202020202020202020202\"\n"
            "    }\n"
            "  ],\n"
            "  \"metadata\": {\n"
            "    \"tool_version\": \"v\\u003c1\\u003e\"\n"
            "  }\n"
            "}");
}

// A long report goes out in pieces; put together they are the same text as
// a short one's layout, entry after entry.
TEST(WriteReportTest, LongReportInPieces) {
  constexpr size_t kCount = 40000;  // well over a megabyte of text
  ReportDocument doc{false, "v0.1", ".", {}, {}};
  std::string want = "{\n  \"build\": [\n";
  for (size_t i = 0; i < kCount; ++i) {
    const auto mtime = static_cast<int64_t>(1600000000 + i * 61);
    doc.build.Add("k", Filled(static_cast<unsigned char>(i)), mtime, "p<" + std::to_string(i));
    const std::string id = tessary::testing::Hex(Filled(static_cast<unsigned char>(i)));
    want += "    {\n      \"created_time\": \"" + LocalTime(mtime) + "\",\n      \"file_path\": \"p\\u003c" +
            std::to_string(i) + "\",\n      \"hashcode\": \"" + id + "\"\n    }";
    want += i + 1 < kCount ? ",\n" : "\n";
  }
  want += "  ],\n  \"metadata\": {\n    \"tool_version\": \"v0.1\"\n  }\n}";
  Pieces out;
  std::string err;
  ASSERT_TRUE(WriteReport(doc, &out, &err)) << err;
  EXPECT_GT(out.pieces.size(), 2u);
  for (const std::string& p : out.pieces) EXPECT_LE(p.size(), (2u << 20)) << "a piece is not the whole text";
  EXPECT_EQ(out.Text(), want);
}

// The sink's first error ends the writing and is the result.
TEST(WriteReportTest, StopsAtTheFirstWriteError) {
  class Failing : public base::ByteSink {
   public:
    bool Write(std::string_view, std::string* err) override {
      ++calls;
      *err = "write out/about_binary.json: no space left on device";
      return false;
    }
    int calls = 0;
  } out;
  ReportDocument doc{true, "v0.1", ".", {}, {}};
  for (int i = 0; i < 40000; ++i) doc.build.Add("k", Filled(7), 0, "");
  std::string err;
  EXPECT_FALSE(WriteReport(doc, &out, &err));
  EXPECT_EQ(err, "write out/about_binary.json: no space left on device");
  EXPECT_EQ(out.calls, 1);
}

}  // namespace
}  // namespace tessary::business_cus
