// The scan's settings, read from the YAML document built into the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::config {

struct SuffixRights {
  std::vector<std::string> WhiteList;
  std::vector<std::string> BlackList;
};

/// Byte signatures as the document writes them: escaped text such as
/// "\x7f\x45", since YAML cannot carry raw bytes.
struct TempBinaryFlags {
  std::vector<std::string> Header;
  std::vector<std::string> Content;
};

/// Byte signatures decoded from TempBinaryFlags.
struct BinaryFlags {
  std::vector<std::string> Header;
  std::vector<std::string> Content;
};

/// The configuration record. Read-only once loaded, shared by every thread.
struct Config {
  std::string ToolVersion;
  std::vector<std::string> IgnoreDirs;
  config::SuffixRights SuffixRights;
  std::string OutFileName;
  int64_t BinaryBytes = 0;
  config::TempBinaryFlags TempBinaryFlags;
  config::BinaryFlags BinaryFlags;
  int64_t BufferSize = 0;
  int64_t FileChanSize = 0;
};

/// The built-in document, byte for byte as src/config/config.yaml holds it.
extern const std::string_view kDocument;

/// Parses `document` into a completed Config. On failure returns false and
/// sets `*err` to the YAML reader's or the hex decoder's error text.
bool ParseConfig(std::string_view document, Config* out, std::string* err);

/// Decodes a signature written as escaped text: every "\x" is removed and the
/// rest is read as pairs of hexadecimal digits. Returns false and sets `*err`
/// to the decoder's text for a character that is not a hex digit or an odd
/// number of digits.
bool DecodeSignature(std::string_view text, std::string* bytes, std::string* err);

/// The configuration from the built-in document into `*out`; false with the
/// error's text (ParseConfig).
bool LoadConfig(Config* out, std::string* err);

}  // namespace tessary::config
