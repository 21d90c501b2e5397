#include "report_tool/report_reader.h"

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <sys/stat.h>

#include <simdjson.h>

#include "base/file.h"
#include "base/hex.h"
#include "base/os_error.h"
#include "base/read_file.h"
#include "base/quote.h"
#include "report_tool/input_file.h"
#include "report_tool/report_path.h"

namespace tessary::report_tool {
namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

const char* TypeName(od::json_type t) {
  switch (t) {
    case od::json_type::array: return "an array";
    case od::json_type::object: return "an object";
    case od::json_type::number: return "a number";
    case od::json_type::string: return "a string";
    case od::json_type::boolean: return "true or false";
    case od::json_type::null: return "null";
  }
  return "something else";
}

// The text for an error simdjson found in the JSON itself.
std::string SyntaxText(error_code e) {
  switch (e) {
    case simdjson::UTF8_ERROR: return "not valid UTF-8";
    case simdjson::UNCLOSED_STRING: return "not valid JSON: a string is not closed (truncated?)";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "not valid JSON: an array or object is not closed (truncated?)";
    case simdjson::TAPE_ERROR:
      return "not valid JSON: a value, comma, colon or bracket is missing or out of place";
    case simdjson::STRING_ERROR: return "not valid JSON: a string has a bad escape";
    case simdjson::NUMBER_ERROR: return "not valid JSON: a number is malformed or out of range";
    case simdjson::UNESCAPED_CHARS: return "not valid JSON: a string holds a raw control character";
    case simdjson::DEPTH_ERROR: return "not valid JSON: nested too deeply";
    case simdjson::EMPTY: return "empty: no JSON value";
    case simdjson::CAPACITY: return "too large to read";
    case simdjson::MEMALLOC: return "not enough memory to read it";
    default: break;
  }
  return std::string("not valid JSON: ") + simdjson::error_message(e);
}

// Walks one document, keeping the place it is at for the error texts.
class Walker {
 public:
  Walker(od::parser* parser, const char* data, size_t len, Report* out, std::string* err)
      : parser_(parser), limit_(data + len), out_(out), err_(err) {
    // Room for what the text could hold, so that nothing is copied as it
    // grows: pages never written to cost no memory. An entry takes at
    // least 43 bytes of text (a brief one: an id in quotes and a comma).
    out->paths.reserve(len);
    out->ids.reserve(len / 43 + 1);
  }

  bool Document(od::document& doc) {
    od::json_type t;
    if (const error_code e = doc.type().get(t)) return Syntax(e);
    if (t != od::json_type::object) {
      return Fail(std::string("not a tessary report: the top level is ") + TypeName(t) +
                  ", not an object");
    }
    od::object top;
    if (const error_code e = doc.get_object().get(top)) {
      // simdjson checks first that the last token of the text closes the
      // top-level object.
      if (e == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) {
        return Fail("not valid JSON: the text does not end with the '}' of the report's "
                    "object (truncated, or more text after it?)");
      }
      return Syntax(e);
    }
    bool build = false, metadata = false;
    for (auto member : top) {
      od::field field;
      std::string_view key;
      if (const error_code e = std::move(member).get(field)) return Syntax(e);
      if (!Key(field, &key)) return false;
      if (key == "build") {
        if (build) return Fail("not a tessary report: the key \"build\" appears twice");
        build = true;
        if (!Build(field.value())) return false;
      } else if (key == "metadata") {
        if (metadata) return Fail("not a tessary report: the key \"metadata\" appears twice");
        metadata = true;
        if (!Metadata(field.value())) return false;
      } else if (!Skip(field.value(), 1)) {
        // Any other member is one a newer tessary added: passed over.
        return false;
      }
    }
    if (!build) return Fail("not a tessary report: no \"build\" key at the top level");
    if (!metadata) return Fail("not a tessary report: no \"metadata\" key at the top level");
    // Anything after the object is not part of a report.
    const char* rest = nullptr;
    if (doc.current_location().get(rest) == simdjson::SUCCESS && rest != nullptr) {
      return Fail("not valid JSON: more text after the report's object");
    }
    return true;
  }

 private:
  bool Build(od::value v) {
    od::json_type t;
    if (const error_code e = v.type().get(t)) return Syntax(e);
    if (t == od::json_type::null) {
      bool is_null = false;
      if (v.is_null().get(is_null) != simdjson::SUCCESS || !is_null) {
        return Fail("not valid JSON: the value of \"build\" is neither null nor an array");
      }
      out_->kind = Report::Kind::kEmpty;
      return true;
    }
    if (t != od::json_type::array) {
      return Fail(std::string("build: expected an array or null, got ") + TypeName(t));
    }
    od::array array;
    if (const error_code e = v.get_array().get(array)) return Syntax(e);
    out_->kind = Report::Kind::kEmpty;
    size_t index = 0;
    for (auto element : array) {
      od::value ev;
      if (const error_code e = std::move(element).get(ev)) return Syntax(e);
      if (const error_code e = ev.type().get(t)) return Syntax(e);
      if (index == 0) {
        if (t == od::json_type::string) {
          out_->kind = Report::Kind::kBrief;
        } else if (t == od::json_type::object) {
          out_->kind = Report::Kind::kDetailed;
          out_->path_ends.reserve(out_->ids.capacity());
        } else {
          return Fail(std::string("build[0]: expected an id string or an entry object, got ") +
                      TypeName(t));
        }
      }
      index_ = index;
      if (out_->kind == Report::Kind::kBrief) {
        if (t != od::json_type::string) {
          return Fail(Place() + ": expected an id string like the entries before it, got " +
                      TypeName(t));
        }
        if (!IdValue(ev, "")) return false;
      } else {
        if (t != od::json_type::object) {
          return Fail(Place() + ": expected an object like the entries before it, got " +
                      TypeName(t));
        }
        if (!Entry(ev)) return false;
      }
      ++index;
    }
    return true;
  }

  bool Entry(od::value v) {
    od::object object;
    if (const error_code e = v.get_object().get(object)) return Syntax(e);
    bool time = false, path = false, id = false;
    Report::Digests digests;
    unsigned digest_keys = 0;  // bit k: kDigestKeys[k] seen
    for (auto member : object) {
      od::field field;
      std::string_view key;
      if (const error_code e = std::move(member).get(field)) return Syntax(e);
      if (!Key(field, &key)) return false;
      bool* seen;
      if (key == "created_time") {
        seen = &time;
      } else if (key == "file_path") {
        seen = &path;
      } else if (key == "hashcode") {
        seen = &id;
      } else if (const int k = DigestKey(key); k >= 0) {
        if (digest_keys & (1u << k)) {
          return Fail(Place() + ": the key " + Quoted(key) + " appears twice");
        }
        digest_keys |= 1u << k;
        if (!DigestValue(field.value(), kDigestKeys[k], &digests)) return false;
        continue;
      } else {
        // A member a newer tessary added.
        if (!Skip(field.value(), 3)) return false;
        continue;
      }
      if (*seen) return Fail(Place() + ": the key " + Quoted(key) + " appears twice");
      *seen = true;
      od::value value = field.value();
      std::string_view s;
      if (key == "hashcode") {
        if (!IdValue(value, key)) return false;
        continue;
      }
      if (!StringValue(value, key, &s)) return false;
      if (key == "file_path") {
        out_->paths.append(s);
        out_->path_ends.push_back(out_->paths.size());
      }
    }
    if (!time) return Fail(Place() + ": no \"created_time\" key");
    if (!path) return Fail(Place() + ": no \"file_path\" key");
    if (!id) return Fail(Place() + ": no \"hashcode\" key");
    if (!EntryDigests(digest_keys, digests)) return false;
    // What a report says of a file is said of the tree: a path from the
    // root, or with an empty or "." name, is none tessary writes. A ".." is
    // a member's name as an archive gives it: inside an archive of the
    // tree, or from the top in a scan of an archive.
    const std::string_view p = out_->Path(out_->path_ends.size() - 1);
    if (p != "." && !IsReportPath(p)) {
      return Fail(Where("file_path") + ": " + base::Quote(p) +
                  " is not a path as tessary writes them: names joined by single slashes, "
                  "none of them empty or ., with // before the names of each archive's "
                  "member, or . alone");
    }
    return true;
  }

  // The members a report made with -digests adds to each entry, all or
  // none of them.
  static constexpr std::string_view kDigestKeys[] = {"gitoid_sha256", "md5", "sha1", "sha256",
                                                     "size"};
  static constexpr unsigned kAllDigestKeys = (1u << std::size(kDigestKeys)) - 1;

  static int DigestKey(std::string_view key) {
    for (size_t k = 0; k < std::size(kDigestKeys); ++k) {
      if (key == kDigestKeys[k]) return static_cast<int>(k);
    }
    return -1;
  }

  bool DigestValue(od::value v, std::string_view key, Report::Digests* d) {
    if (key == "size") return SizeValue(v, key, &d->size);
    if (key == "gitoid_sha256") return HexValue(v, key, d->gitoid_sha256);
    if (key == "sha256") return HexValue(v, key, d->sha256);
    if (key == "sha1") return HexValue(v, key, d->sha1);
    return HexValue(v, key, d->md5);
  }

  // Keeps the digests of the entry just read: every entry has all of them,
  // or none has any, so that no document made of the report names some
  // files by digests and leaves others out.
  bool EntryDigests(unsigned keys, const Report::Digests& d) {
    if (keys != 0 && keys != kAllDigestKeys) {
      for (size_t k = 0; k < std::size(kDigestKeys); ++k) {
        if (!(keys & (1u << k))) {
          return Fail(Place() + ": no " + Quoted(kDigestKeys[k]) +
                      " key, which an entry with digests has");
        }
      }
    }
    const bool before = !out_->digests.empty();
    if (index_ > 0 && (keys != 0) != before) {
      return Fail(Place() + (before ? ": no digests" : ": has digests") +
                  ", unlike the entries before it");
    }
    if (keys != 0) out_->digests.push_back(d);
    return true;
  }

  // Exactly 2 * out.size() lowercase hex digits, as tessary writes them.
  bool HexValue(od::value v, std::string_view key, std::span<unsigned char> out) {
    std::string_view s;
    if (!StringValue(v, key, &s)) return false;
    if (!base::DecodeLowerHex(s, out)) {
      // Quote at most what the longest digest would hold.
      constexpr size_t shown = 72;
      return Fail(Where(key) + ": expected " + std::to_string(2 * out.size()) +
                  " lowercase hex digits, got " + Quoted(s.substr(0, shown)) +
                  (s.size() > shown ? "..." : ""));
    }
    return true;
  }

  // A whole number of bytes.
  bool SizeValue(od::value v, std::string_view key, uint64_t* n) {
    od::json_type t;
    if (const error_code e = v.type().get(t)) return Syntax(e);
    if (t != od::json_type::number) {
      return Fail(Where(key) + ": expected a whole number of bytes, got " + TypeName(t));
    }
    std::string_view token = v.raw_json_token();
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' ||
                              token.back() == '\n' || token.back() == '\r')) {
      token.remove_suffix(1);
    }
    if (const error_code e = v.get_uint64().get(*n)) {
      // Not a whole number, or not a number at all.
      double d;
      if (e == simdjson::NUMBER_ERROR || v.get_double().get(d) == simdjson::NUMBER_ERROR) {
        return Syntax(simdjson::NUMBER_ERROR);
      }
      return Fail(Where(key) + ": expected a whole number of bytes, got " +
                  Quoted(token.substr(0, 32)) + (token.size() > 32 ? "..." : ""));
    }
    return true;
  }

  bool Metadata(od::value v) {
    od::json_type t;
    if (const error_code e = v.type().get(t)) return Syntax(e);
    if (t != od::json_type::object) {
      return Fail(std::string("metadata: expected an object, got ") + TypeName(t));
    }
    od::object object;
    if (const error_code e = v.get_object().get(object)) return Syntax(e);
    bool version = false;
    for (auto member : object) {
      od::field field;
      std::string_view key;
      if (const error_code e = std::move(member).get(field)) return Syntax(e);
      if (!Key(field, &key)) return false;
      if (key != "tool_version") {
        // A member a newer tessary added.
        if (!Skip(field.value(), 2)) return false;
        continue;
      }
      if (version) return Fail("metadata: the key \"tool_version\" appears twice");
      version = true;
      std::string_view s;
      in_metadata_ = true;
      if (!StringValue(field.value(), "tool_version", &s)) return false;
      out_->tool_version = s;
    }
    if (!version) return Fail("metadata: no \"tool_version\" key");
    return true;
  }

  // Reads a value at `depth` that nothing here uses, so that a member
  // passed over is still checked to be JSON: simdjson skips a value left
  // unread without looking at its grammar.
  bool Skip(od::value v, size_t depth) {
    if (depth > simdjson::DEFAULT_MAX_DEPTH) return Syntax(simdjson::DEPTH_ERROR);
    od::json_type t;
    if (const error_code e = v.type().get(t)) return Syntax(e);
    switch (t) {
      case od::json_type::array: {
        od::array array;
        if (const error_code e = v.get_array().get(array)) return Syntax(e);
        for (auto element : array) {
          od::value ev;
          if (const error_code e = std::move(element).get(ev)) return Syntax(e);
          if (!Skip(ev, depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::object: {
        od::object object;
        if (const error_code e = v.get_object().get(object)) return Syntax(e);
        for (auto member : object) {
          od::field field;
          std::string_view key;
          if (const error_code e = std::move(member).get(field)) return Syntax(e);
          if (!Key(field, &key) || !Skip(field.value(), depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::number: {
        double d;
        if (const error_code e = v.get_double().get(d)) return Syntax(e);
        return true;
      }
      case od::json_type::string: {
        od::raw_json_string raw;
        std::string_view s;
        if (const error_code e = v.get_raw_json_string().get(raw)) return Syntax(e);
        return Decode(raw, &value_scratch_, &s);
      }
      case od::json_type::boolean: {
        bool b;
        // Anything but true or false that begins as they do.
        return v.get_bool().get(b) == simdjson::SUCCESS || Syntax(simdjson::TAPE_ERROR);
      }
      case od::json_type::null: {
        bool is_null = false;
        return (v.is_null().get(is_null) == simdjson::SUCCESS && is_null) ||
               Syntax(simdjson::TAPE_ERROR);
      }
    }
    return true;
  }

  // "build[3]": the entry being read.
  std::string Place() const { return "build[" + std::to_string(index_) + "]"; }

  // Where the value of `key` in the entry (or metadata) being read is; the
  // entry itself for an empty key. Made only for an error text.
  std::string Where(std::string_view key) const {
    if (in_metadata_) return "metadata." + std::string(key);
    return key.empty() ? Place() : Place() + "." + std::string(key);
  }

  // A string value, decoded. The view lasts until the next value.
  bool StringValue(od::value v, std::string_view key, std::string_view* s) {
    od::json_type t;
    if (const error_code e = v.type().get(t)) return Syntax(e);
    if (t != od::json_type::string) {
      return Fail(Where(key) + ": expected a string, got " + TypeName(t));
    }
    od::raw_json_string raw;
    if (const error_code e = v.get_raw_json_string().get(raw)) return Syntax(e);
    return Decode(raw, &value_scratch_, s);
  }

  // A member's key, decoded. The view lasts until the next key.
  bool Key(od::field& field, std::string_view* key) {
    return Decode(field.key(), &key_scratch_, key);
  }

  // The text of the JSON string whose contents start at raw.raw(). Nearly
  // every string in a report has no escape and is its own text, a view into
  // the input; only the others are decoded, into `scratch`. simdjson has
  // checked before that every string ends, holds valid UTF-8 and no raw
  // control character, so the scans stop at the closing quote.
  bool Decode(od::raw_json_string raw, std::vector<uint8_t>* scratch, std::string_view* s) {
    const char* begin = raw.raw();
    const char* end = begin;
    while (end < limit_ && *end != '"' && *end != '\\') ++end;
    if (end < limit_ && *end == '"') {
      *s = std::string_view(begin, static_cast<size_t>(end - begin));
      return true;
    }
    while (end < limit_ && *end != '"') end += *end == '\\' ? 2 : 1;
    if (end >= limit_) return Syntax(simdjson::UNCLOSED_STRING);
    scratch->resize(static_cast<size_t>(end - begin) + simdjson::SIMDJSON_PADDING);
    uint8_t* dst = scratch->data();
    if (const error_code e = parser_->unescape(raw, dst).get(*s)) return Syntax(e);
    return true;
  }

  bool IdValue(od::value v, std::string_view key) {
    std::string_view s;
    if (!StringValue(v, key, &s)) return false;
    base::BlobId id;
    if (!base::BlobIdFromHex(s, &id)) {
      // Quote at most what an id would hold, so a long value stays readable.
      return Fail(Where(key) + ": " + Quoted(s.substr(0, 48)) + (s.size() > 48 ? "..." : "") +
                  " is not an id (40 lowercase hex digits)");
    }
    out_->ids.push_back(id);
    return true;
  }

  static std::string Quoted(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7f || c == '"' || c == '\\') {
        out += "\\x";
        base::AppendHexDigits(&out, b, 2);
      } else {
        out += c;
      }
    }
    return out + "\"";
  }

  bool Syntax(error_code e) { return Fail(SyntaxText(e)); }

  bool Fail(const std::string& text) {
    *err_ = text;
    return false;
  }

  od::parser* parser_;
  const char* limit_;  // the end of the text
  Report* out_;
  std::string* err_;
  std::vector<uint8_t> key_scratch_, value_scratch_;
  size_t index_ = 0;
  bool in_metadata_ = false;
};

// Parses `len` bytes at `data`, which are followed by SIMDJSON_PADDING
// readable bytes.
bool ParsePadded(const char* data, size_t len, Report* out, std::string* err) {
  *out = Report();
  if (len == 0) {
    *err = "empty file, not a tessary report";
    return false;
  }
  if (len > kMaxReportBytes) {
    *err = std::to_string(len) + " bytes, more than the " + std::to_string(kMaxReportBytes) +
           " a report may have";
    return false;
  }
  od::parser parser(len);
  od::document doc;
  if (const error_code e =
          parser.iterate(simdjson::padded_string_view(data, len, len + simdjson::SIMDJSON_PADDING))
              .get(doc)) {
    *err = SyntaxText(e);
    return false;
  }
  Walker walker(&parser, data, len, out, err);
  return walker.Document(doc);
}

}  // namespace

bool ParseReport(std::string_view text, Report* out, std::string* err) {
  std::string padded;
  padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  padded.append(text);
  padded.append(simdjson::SIMDJSON_PADDING, '\0');
  return ParsePadded(padded.data(), text.size(), out, err);
}

bool ReadReport(const std::string& path, Report* out, std::string* err) {
  base::File file;
  struct stat st;
  if (!OpenInput(path, "a report", /*pipes=*/true, &file, &st, err)) return false;
  // The whole text, with simdjson's padding after it. A regular file's size
  // is known; anything else (a pipe) grows the buffer as it comes.
  if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > kMaxReportBytes) {
    *err = path + ": " + std::to_string(st.st_size) + " bytes, more than the " +
           std::to_string(kMaxReportBytes) + " a report may have";
    return false;
  }
  std::string text;
  // Room for the padding too, so that the text is never copied.
  if (S_ISREG(st.st_mode)) {
    text.reserve(static_cast<size_t>(st.st_size) + simdjson::SIMDJSON_PADDING);
  }
  const base::ReadEnd end = base::ReadAll(file.fd(), kMaxReportBytes, &text);
  if (end == base::ReadEnd::kFailed) {
    *err = base::OsError("read", path, errno);
    return false;
  }
  if (end == base::ReadEnd::kTooBig) {
    *err = path + ": more than the " + std::to_string(kMaxReportBytes) +
           " bytes a report may have";
    return false;
  }
  const size_t len = text.size();
  text.append(simdjson::SIMDJSON_PADDING, '\0');
  if (!ParsePadded(text.data(), len, out, err)) {
    *err = path + ": " + *err;
    return false;
  }
  return true;
}

}  // namespace tessary::report_tool
