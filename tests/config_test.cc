/*
 * Checks that the embedded YAML document matches its source file byte for byte, and that
 * ParseConfig and DecodeSignature turn such text into the expected values. The document tests come
 * first, since the built-in parse test relies on the same kDocument. Signatures pass through two
 * stages: YAML unescapes the quoted text, then the hex decoder turns it into bytes, and its error
 * text comes back unchanged from ParseConfig.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace tessary::config {
namespace {

using tessary::testing::ReadFile;
using Strings = std::vector<std::string>;

// The YAML file in the source tree that the program embeds.
std::string SourceDocumentPath() {
  // Climbs from this source file to the directory above tests, so a relative __FILE__ ties the
  // result to the working directory.
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "src" / "config" /
          "config.yaml")
      .string();
}

TEST(ConfigDocumentTest, IsTheSourceFileByteForByte) {
  const std::string file = ReadFile(SourceDocumentPath());
  // Two empty strings would compare equal and prove nothing.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(std::string(kDocument), file);
}

TEST(ConfigDocumentTest, KeepsWindowsLineEndsAndChineseComments) {
  const std::string doc(kDocument);
  ASSERT_GE(doc.size(), 2u);
  EXPECT_EQ(doc.substr(0, 2), "\r\n");
  EXPECT_EQ(doc.back(), '\n');
  for (size_t i = 0; i < doc.size(); ++i) {
    if (doc[i] == '\n') {
      // Guards the i - 1 below, which would wrap around at index 0.
      ASSERT_GT(i, 0u);
      EXPECT_EQ(doc[i - 1], '\r') << "line feed without carriage return at byte " << i;
    }
  }
  EXPECT_NE(doc.find("# 工具版本\r\n"), std::string::npos);
}

TEST(ParseConfigTest, BuiltInDocument) {
  Config c;
  std::string err;
  ASSERT_TRUE(ParseConfig(kDocument, &c, &err)) << err;
  EXPECT_EQ(c.ToolVersion, "v0.1");
  EXPECT_EQ(c.IgnoreDirs, (Strings{".git", ".svn", ".repo"}));
  EXPECT_EQ(c.SuffixRights.WhiteList, (Strings{"so", "bin", "apk", "a"}));
  // Order and repeats count: pdf, mp4 and ico occur twice, and GIF stands beside gif, so the
  // parser must neither merge entries nor fold case.
  const Strings black = {"txt", "text", "conf", "md",    "log", "xml", "pdf",  "json", "jpg",
                         "png", "pdf",  "gif",  "c",     "cpp", "h",   "py",   "sh",   "mk",
                         "bp",  "o",    "pyc",  "bmp",   "jpeg", "zip", "bz2", "gz",   "mp4",
                         "ico", "mp3",  "GIF",  "db",    "doc", "docx", "res", "ttf",  "crt",
                         "otf", "dat",  "ogg",  "pcap",  "webp", "class", "mp4", "wav", "pk8",
                         "ico", "rar",  "tgz",  "tar"};
  ASSERT_EQ(black.size(), 49u);
  EXPECT_EQ(c.SuffixRights.BlackList, black);
  EXPECT_EQ(c.OutFileName, "about_binary.json");
  EXPECT_EQ(c.BinaryBytes, 1024);
  EXPECT_EQ(c.BufferSize, 10000000);
  EXPECT_EQ(c.FileChanSize, 100000);
  // The Temp fields keep the undecoded text: four escapes of four characters make 16, against four
  // bytes in BinaryFlags.
  EXPECT_EQ(c.TempBinaryFlags.Header, Strings{R"(\x7f\x45\x4c\x46)"});
  ASSERT_EQ(c.TempBinaryFlags.Header[0].size(), 16u);
  EXPECT_EQ(c.TempBinaryFlags.Content, Strings{R"(\x00)"});
  // The literal is split because E is a hex digit and would otherwise join the \x7f escape.
  EXPECT_EQ(c.BinaryFlags.Header, Strings{"\x7f" "ELF"});
  EXPECT_EQ(c.BinaryFlags.Content, Strings{std::string(1, '\0')});
}

TEST(ParseConfigTest, SmallDocumentKeepsZeroValuesAndFixedQueueSize) {
  // C++ unescaping leaves two backslashes before each x, and YAML reduces them to one, so the
  // decoder sees \x01\x02.
  const std::string doc =
      "tool_version: v9\n"
      "file_chan_size: 5\n"
      "no_such_key: [1, 2]\n"
      "binary_flags:\n"
      "  header:\n"
      "    - \"\\\\x01\\\\x02\"\n";
  Config c;
  std::string err;
  ASSERT_TRUE(ParseConfig(doc, &c, &err)) << err;
  EXPECT_EQ(c.ToolVersion, "v9");
  // The document says 5, yet the queue size stays fixed.
  EXPECT_EQ(c.FileChanSize, 100000);
  EXPECT_EQ(c.BinaryFlags.Header, Strings{"\x01\x02"});
  EXPECT_TRUE(c.BinaryFlags.Content.empty());
  EXPECT_TRUE(c.IgnoreDirs.empty());
  EXPECT_TRUE(c.SuffixRights.WhiteList.empty());
  EXPECT_TRUE(c.SuffixRights.BlackList.empty());
  EXPECT_EQ(c.OutFileName, "");
  EXPECT_EQ(c.BinaryBytes, 0);
  EXPECT_EQ(c.BufferSize, 0);
}

TEST(ParseConfigTest, SyntaxErrorFails) {
  Config c;
  std::string err;
  EXPECT_FALSE(ParseConfig("tool_version: [v0.1\nignore_dirs: {\n", &c, &err));
  EXPECT_FALSE(err.empty());
}

TEST(ParseConfigTest, BadSignatureFailsWithDecoderError) {
  Config c;
  std::string err;
  EXPECT_FALSE(ParseConfig("binary_flags:\n  content:\n    - \"\\\\xzz\"\n", &c, &err));
  EXPECT_EQ(err, "encoding/hex: invalid byte: U+007A 'z'");
}

TEST(DecodeSignatureTest, Table) {
  const std::string kOdd = "encoding/hex: odd length hex string";
  struct Case {
    std::string text;
    bool ok;
    std::string bytes_or_error;
  };
  // The \x marks are dropped before digits are counted, so \x0 leaves one digit and is odd. In the
  // last case three characters are odd too, but the bad byte is reported first.
  const std::vector<Case> cases = {
      {R"(\x7f\x45)", true, "\x7f\x45"},
      {"7f45", true, "\x7f\x45"},
      {R"(\x7F\xAb)", true, "\x7f\xab"},
      {"", true, ""},
      {R"(\x00)", true, std::string(1, '\0')},
      {R"(\x0)", false, kOdd},
      {"abc", false, kOdd},
      {R"(\xzz)", false, "encoding/hex: invalid byte: U+007A 'z'"},
      {"0g", false, "encoding/hex: invalid byte: U+0067 'g'"},
      {"ab\x01", false, "encoding/hex: invalid byte: U+0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    std::string bytes, err;
    const bool ok = DecodeSignature(c.text, &bytes, &err);
    ASSERT_EQ(ok, c.ok) << err;
    EXPECT_EQ(ok ? bytes : err, c.bytes_or_error);
  }
}

}  // namespace
}  // namespace tessary::config
