/*
 * Fills a Config from a YAML mapping, either one passed in or the built-in document. The keys
 * found are copied into a local Config, the signatures' escaped text is decoded into bytes, and
 * the result is moved to the caller last.
 */
#include "config/config.h"

#include <yaml-cpp/yaml.h>

#include "base/hex.h"

namespace tessary::config {
namespace {

// The result queue's capacity; the document cannot carry it.
constexpr int64_t kFileChanSize = 100000;

// A key that the document does not hold leaves the field as it is.
void ReadText(const YAML::Node& map, const char* key, std::string* out) {
  if (YAML::Node n = map[key]) *out = n.as<std::string>();
}

void ReadInt(const YAML::Node& map, const char* key, int64_t* out) {
  if (YAML::Node n = map[key]) *out = n.as<int64_t>();
}

void ReadList(const YAML::Node& map, const char* key, std::vector<std::string>* out) {
  if (YAML::Node n = map[key]) {
    // A key written without a value is null, and converting null to a list would throw, so it
    // leaves the field as it is.
    if (!n.IsNull()) *out = n.as<std::vector<std::string>>();
  }
}

// Stops at the first signature that fails to decode; those before it have already been appended to
// `out`.
bool DecodeAll(const std::vector<std::string>& texts, std::vector<std::string>* out,
               std::string* err) {
  for (const std::string& text : texts) {
    std::string bytes;
    if (!DecodeSignature(text, &bytes, err)) return false;
    out->push_back(std::move(bytes));
  }
  return true;
}

}  // namespace

bool DecodeSignature(std::string_view text, std::string* bytes, std::string* err) {
  std::string digits;
  digits.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // This skips the backslash and the loop's own increment the x, so "\x7f\x45" becomes "7f45"
    // and then two bytes. A backslash with no x after it is kept, and the hex decoder refuses it.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'x') {
      ++i;
      continue;
    }
    digits.push_back(text[i]);
  }
  return base::DecodeHex(digits, bytes, err);
}

bool ParseConfig(std::string_view document, Config* out, std::string* err) {
  // Filled in place of `*out`, so a failure halfway leaves the caller's object unchanged.
  Config c;
  try {
    YAML::Node root = YAML::Load(std::string(document));
    // An empty document loads as null and passes with the defaults; a list or a scalar is refused.
    if (root.IsMap()) {
      ReadText(root, "tool_version", &c.ToolVersion);
      ReadList(root, "ignore_dirs", &c.IgnoreDirs);
      if (YAML::Node rights = root["suffix_rights"]; rights && rights.IsMap()) {
        ReadList(rights, "white_list", &c.SuffixRights.WhiteList);
        ReadList(rights, "black_list", &c.SuffixRights.BlackList);
      }
      ReadText(root, "out_file_name", &c.OutFileName);
      ReadInt(root, "binary_bytes", &c.BinaryBytes);
      if (YAML::Node flags = root["binary_flags"]; flags && flags.IsMap()) {
        ReadList(flags, "header", &c.TempBinaryFlags.Header);
        ReadList(flags, "content", &c.TempBinaryFlags.Content);
      }
      ReadInt(root, "buffer_size", &c.BufferSize);
    } else if (root.IsDefined() && !root.IsNull()) {
      *err = "yaml: the document is not a mapping";
      return false;
    }
  } catch (const YAML::Exception& e) {
    *err = e.what();
    return false;
  }
  c.FileChanSize = kFileChanSize;
  if (!DecodeAll(c.TempBinaryFlags.Header, &c.BinaryFlags.Header, err)) return false;
  if (!DecodeAll(c.TempBinaryFlags.Content, &c.BinaryFlags.Content, err)) return false;
  *out = std::move(c);
  return true;
}

bool LoadConfig(Config* out, std::string* err) { return ParseConfig(kDocument, out, err); }

}  // namespace tessary::config
