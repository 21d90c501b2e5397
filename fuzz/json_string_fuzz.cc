// Fuzzes the JSON string writer with arbitrary bytes.
//
// What AppendJsonString appends must be exactly one JSON string that a
// strict decoder (RFC 8259: no raw control characters, only the defined
// escapes, well-formed UTF-8, no lone surrogates) accepts, and that decodes
// to the input with each byte that is not part of valid UTF-8 replaced by
// U+FFFD. < > & U+2028 and U+2029 never appear raw, and the text is the one
// the documented escaping rules give, byte for byte.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/writer.h"
#include "check.h"

namespace {

using fuzz::Check;

// The length of the well-formed UTF-8 sequence at s[i], found by decoding it
// and checking the value against its range; 0 when there is none.
size_t WellFormedLength(std::string_view s, size_t i, char32_t* cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  size_t len;
  char32_t value;
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, value = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[len] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the four hex digits of a \u escape at s[i].
bool Hex4(std::string_view s, size_t i, char32_t* out) {
  if (s.size() - i < 4) return false;
  char32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int h = HexValue(s[i + k]);
    if (h < 0) return false;
    v = v << 4 | static_cast<char32_t>(h);
  }
  *out = v;
  return true;
}

// Decodes the JSON text `s`, which must be one string and nothing else.
bool StrictDecode(std::string_view s, std::string* out) {
  if (s.size() < 2 || s[0] != '"') return false;
  size_t i = 1;
  for (;;) {
    if (i >= s.size()) return false;  // no closing quote
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1 == s.size();
    if (c < 0x20) return false;
    if (c != '\\') {
      char32_t cp;
      const size_t len = WellFormedLength(s, i, &cp);
      if (len == 0) return false;
      out->append(s.substr(i, len));
      i += len;
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i++]) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '/': out->push_back('/'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        char32_t cp;
        if (!Hex4(s, i, &cp)) return false;
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate first
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t low;
          if (s.size() - i < 6 || s[i] != '\\' || s[i + 1] != 'u' || !Hex4(s, i + 2, &low) ||
              low < 0xDC00 || low > 0xDFFF) {
            return false;
          }
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
}

// The documented encoding, written out rule by rule.
std::string Expected(std::string_view s, std::string* decoded) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t len = WellFormedLength(s, i, &cp);
    if (len == 0) {
      out += "\\ufffd";
      AppendUtf8(decoded, 0xFFFD);
      ++i;
      continue;
    }
    decoded->append(s.substr(i, len));
    i += len;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case 0x2028: out += "\\u2028"; continue;
      case 0x2029: out += "\\u2029"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&') {
      out += "\\u00";
      out += kHex[cp >> 4];
      out += kHex[cp & 15];
    } else {
      AppendUtf8(&out, cp);
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string prefix = "[0, ";
  std::string out = prefix;
  tessary::json::AppendJsonString(&out, input);
  Check(out.compare(0, prefix.size(), prefix) == 0, "appends, leaving what was there");
  const std::string_view json = std::string_view(out).substr(prefix.size());

  std::string decoded;
  Check(StrictDecode(json, &decoded), "a strict decoder accepts the text");
  std::string want_decoded;
  const std::string want = Expected(input, &want_decoded);
  Check(decoded == want_decoded, "decodes to the input with invalid bytes as U+FFFD");
  Check(json.find_first_of("<>&") == std::string_view::npos, "< > & never appear raw");
  Check(json.find("\xE2\x80\xA8") == std::string_view::npos &&
            json.find("\xE2\x80\xA9") == std::string_view::npos,
        "U+2028 and U+2029 never appear raw");
  Check(json == want, "the text is the documented encoding");
  return 0;
}
