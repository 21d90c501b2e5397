#include "json/writer.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace tessary::json {
namespace {

// Printable ASCII but for the quote, the backslash and the three characters
// that HTML gives a meaning: such bytes stand for themselves.
bool IsPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Most text is plain: copy a run of it at once.
    size_t plain = i;
    while (plain < s.size() && IsPlain(static_cast<unsigned char>(s[plain]))) ++plain;
    if (plain > i) {
      out->append(s.data() + i, plain - i);
      i = plain;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        case '\b': out->append("\\b"); break;
        case '\f': out->append("\\f"); break;
        case '<': case '>': case '&':
          out->append("\\u00");
          base::AppendHexDigits(out, c, 2);
          break;
        default:
          if (c < 0x20) {
            out->append("\\u00");
            base::AppendHexDigits(out, c, 2);
          } else {
            out->push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const base::Rune r = base::DecodeRune(s.substr(i));
    if (!r.valid) {
      out->append("\\ufffd");
      // Only one byte is consumed, so a valid character right after a bad byte is still read, and
      // two bad bytes give two escapes.
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      out->append(r.rune == 0x2028 ? "\\u2028" : "\\u2029");
    } else {
      out->append(s.substr(i, r.width));
    }
    i += r.width;
  }
  out->push_back('"');
}

void JsonWriter::NewLine() {
  out_->push_back('\n');
  out_->append(static_cast<size_t>(depth_) * 2, ' ');
}

void JsonWriter::BeforeValue() {
  // The value stays on its key's line; the flag is cleared so that the next key gets its own
  // separator.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no siblings, and the text must not start with a line feed.
  if (depth_ == 0) return;
  if (!first_) out_->push_back(',');
  first_ = false;
  NewLine();
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_->push_back('{');
  ++depth_;
  first_ = true;
}

void JsonWriter::EndObject() {
  // The depth drops before the line break so that the bracket lines up with the line that opened
  // it. Clearing `first_` afterwards gives the next sibling in the parent its comma.
  --depth_;
  NewLine();
  out_->push_back('}');
  first_ = false;
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_->push_back('[');
  ++depth_;
  first_ = true;
}

void JsonWriter::EndArray() {
  --depth_;
  NewLine();
  out_->push_back(']');
  first_ = false;
}

void JsonWriter::AppendElements(std::string_view elements) {
  if (elements.empty()) return;
  if (first_) elements.remove_prefix(1);
  first_ = false;
  out_->append(elements);
}

// In a new top-level object, Key("a") then Number(1) gives a line break, two spaces and "a": 1; a
// second Key puts a comma before its line break.
void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJsonString(out_, key);
  out_->append(": ");
  after_key_ = true;
}

void JsonWriter::String(std::string_view s) {
  BeforeValue();
  AppendJsonString(out_, s);
}

void JsonWriter::Null() {
  BeforeValue();
  out_->append("null");
}

void JsonWriter::Bool(bool b) {
  BeforeValue();
  out_->append(b ? "true" : "false");
}

void JsonWriter::Number(unsigned long long n) {
  BeforeValue();
  out_->append(std::to_string(n));
}

void JsonWriter::EmptyArray() {
  BeforeValue();
  out_->append("[]");
}

}  // namespace tessary::json
