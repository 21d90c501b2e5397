#include "json/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::json {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  AppendJsonString(&out, s);
  return out;
}

TEST(AppendJsonStringTest, Table) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;  // without the quotes
  };
  const std::vector<Case> cases = {
      {"plain", "lib/a-b_c.so 1", "lib/a-b_c.so 1"},
      {"empty", "", ""},
      {"quote and backslash", "a\"b\\c", R"(a\"b\\c)"},
      {"short escapes", "\n\r\t\b\f", R"(\n\r\t\b\f)"},
      {"other controls", std::string("\0\x01\x1f\x0b", 4), R"(\u0000\u0001\u001f\u000b)"},
      {"delete kept", "\x7f", "\x7f"},
      {"html characters", "<a>&", R"(\u003ca\u003e\u0026)"},
      {"line and paragraph separators", "\u2028x\u2029", R"(\u2028x\u2029)"},
      {"other punctuation kept", "\u2027\u202a", "\u2027\u202a"},
      {"chinese kept", "中文", "中文"},
      {"four-byte kept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"largest code point kept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"stray byte", "a\xff" "b", R"(a\ufffdb)"},
      {"lone continuation", "\x80", R"(\ufffd)"},
      {"truncated sequence", "\xe4\xb8", R"(\ufffd\ufffd)"},
      {"truncated then ascii", "\xe4\xb8" "a", R"(\ufffd\ufffda)"},
      {"overlong two-byte", "\xc0\xaf", R"(\ufffd\ufffd)"},
      {"overlong three-byte", "\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd)"},
      {"surrogate", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"above the largest code point", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"invalid then valid", "\xff中", R"(\ufffd中)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quoted(c.in), "\"" + c.want + "\"");
  }
}

// `n` replacement characters, escaped.
std::string Replaced(int n) {
  // Adds the six characters of the escape, not U+FFFD itself in UTF-8.
  std::string out;
  for (int i = 0; i < n; ++i) out += R"(\ufffd)";
  return out;
}

// A byte that does not start a well-formed sequence becomes U+FFFD, and the
// bytes after it are looked at afresh: an ill-formed sequence gives one
// replacement for each of its bytes. The well-formed sequences just inside
// each excluded range are kept as they are.
TEST(AppendJsonStringTest, IllFormedUtf8) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;  // without the quotes
  };
  // Some lead bytes narrow what may come second: E0 needs at least A0, ED at most 9F, F0 at least
  // 90, F4 at most 8F. So E0 9F BF gives three replacements and E0 A0 80 is kept. In "truncated
  // then a whole sequence", the first E4 B8 lacks its third byte; both bytes are replaced, and
  // reading resumes at the next E4, which begins a whole character.
  const std::vector<Case> cases = {
      {"overlong two-byte nul", "\xc0\x80", Replaced(2)},
      {"overlong two-byte, largest", "\xc1\xbf", Replaced(2)},
      {"smallest two-byte kept", "\xc2\x80", "\xc2\x80"},
      {"overlong three-byte nul", "\xe0\x80\x80", Replaced(3)},
      {"overlong three-byte, largest", "\xe0\x9f\xbf", Replaced(3)},
      {"smallest three-byte kept", "\xe0\xa0\x80", "\xe0\xa0\x80"},
      {"overlong four-byte nul", "\xf0\x80\x80\x80", Replaced(4)},
      {"overlong four-byte, largest", "\xf0\x8f\xbf\xbf", Replaced(4)},
      {"smallest four-byte kept", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
      {"last surrogate", "\xed\xbf\xbf", Replaced(3)},
      {"surrogate pair", "\xed\xa0\xbd\xed\xb8\x80", Replaced(6)},
      {"below the surrogates kept", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"above the surrogates kept", "\xee\x80\x80", "\xee\x80\x80"},
      {"far above the largest code point", "\xf4\xbf\xbf\xbf", Replaced(4)},
      {"f5 lead", "\xf5\x80\x80\x80", Replaced(4)},
      {"five-byte form", "\xf8\x88\x80\x80\x80", Replaced(5)},
      {"six-byte form", "\xfc\x84\x80\x80\x80\x80", Replaced(6)},
      {"f5 to ff", "\xf5\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff", Replaced(11)},
      {"truncated two-byte at the end", "a\xc3", "a" + Replaced(1)},
      {"truncated four-byte at the end", "a\xf0\x9f\x98", "a" + Replaced(3)},
      {"four-byte lead alone at the end", "a\xf0", "a" + Replaced(1)},
      {"truncated four-byte then ascii", "\xf0\x9f\x98" "a", Replaced(3) + "a"},
      {"truncated then a whole sequence", "\xe4\xb8\xe4\xb8\xad", Replaced(2) + "中"},
      {"largest continuation alone", "\xbf", Replaced(1)},
      {"continuations alone", "\x80\xbf\x80", Replaced(3)},
      {"continuation after a whole sequence", "中\x80", "中" + Replaced(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quoted(c.in), "\"" + c.want + "\"");
  }
}

TEST(AppendJsonStringTest, Appends) {
  std::string out = "x";
  AppendJsonString(&out, "y");
  EXPECT_EQ(out, "x\"y\"");
}

// Elements written apart and joined give the text of one writer, at any
// depth, whichever piece comes first.
TEST(JsonWriterTest, ElementsWrittenApart) {
  const auto element = [](JsonWriter& w, int i) {
    w.BeginObject();
    w.Key("n");
    w.Number(static_cast<unsigned long long>(i));
    w.Key("s");
    w.String("<" + std::to_string(i) + ">");
    w.EndObject();
  };
  for (const int depth : {1, 2}) {
    SCOPED_TRACE(depth);
    std::string whole;
    JsonWriter one(&whole);
    if (depth == 2) {
      one.BeginObject();
      one.Key("a");
    }
    one.BeginArray();
    for (int i = 0; i < 3; ++i) element(one, i);
    one.EndArray();
    if (depth == 2) one.EndObject();

    std::string first, rest, joined;
    JsonWriter a = JsonWriter::Elements(&first, depth);
    element(a, 0);
    JsonWriter b = JsonWriter::Elements(&rest, depth);
    element(b, 1);
    element(b, 2);
    EXPECT_EQ(first.rfind(",\n", 0), 0u);
    JsonWriter w(&joined);
    if (depth == 2) {
      w.BeginObject();
      w.Key("a");
    }
    w.BeginArray();
    w.AppendElements("");
    w.AppendElements(first);
    w.AppendElements(rest);
    w.EndArray();
    if (depth == 2) w.EndObject();
    EXPECT_EQ(joined, whole);
  }
}

TEST(JsonWriterTest, NumbersAndEmptyArrays) {
  std::string out;
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("a");
  w.EmptyArray();
  w.Key("b");
  w.Number(0);
  w.Key("c");
  w.BeginArray();
  w.Number(18446744073709551615ull);
  w.EmptyArray();
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(out,
            "{\n  \"a\": [],\n  \"b\": 0,\n  \"c\": [\n    18446744073709551615,\n    []\n  ]\n}");
}

}  // namespace
}  // namespace tessary::json
