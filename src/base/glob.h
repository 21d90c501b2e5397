// Patterns of paths: the wildcards of the allow files and of -exclude.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::base {

/// A pattern of paths, compiled. A path is matched part by part (the parts
/// are what '/' separates): `*` matches any run of characters within a part,
/// the empty one too, `?` exactly one character (a code point, or a byte
/// that does not start one) within a part, and a part that is exactly `**`
/// any number of whole parts, none too, but for a last `**` after other
/// parts, which matches one or more ("a/**" is what lies below a); every
/// other byte matches itself. A pattern with a '/' matches the whole path
/// from its first part; one without matches the last part of a path at any
/// depth.
class Glob {
 public:
  /// Compiles `text`: `\` makes the character after it literal; a leading
  /// '/' only marks the pattern as one with a '/'; a trailing '/' stands for
  /// "/**", everything below. A `**` within a part, as in `a**b`, is a `*`.
  /// Fails for an empty pattern, a `\` with nothing after it, an empty part
  /// ("a//b"), and a part "." or "..", which no path split into parts has:
  /// its error says that `paths` have none.
  static bool Compile(std::string_view text, Glob* out, std::string* err,
                      std::string_view paths = "paths");

  /// Whether the pattern matches `parts`, a path split at each '/'. No
  /// parts, the path of what the parts are below, match nothing.
  bool Matches(const std::vector<std::string_view>& parts) const;

  /// Whether the pattern has a '/', so that what it matches depends on the
  /// parts before the last.
  bool anchored() const { return !last_part_only_; }

 private:
  // A part's characters, each a literal byte or a wildcard.
  enum class Kind : char { kByte, kAnyRun, kAnyChar };
  struct Token {
    Kind kind;
    char byte;  // of a kByte
  };
  struct Part {
    std::vector<Token> tokens;
    bool any_depth = false;  // a "**" standing alone: any number of parts
  };

  template <typename IsStar, typename Take, typename Width>
  static bool MatchUnits(size_t pattern_size, size_t size, IsStar is_star, Take take,
                         Width width);
  static bool MatchPart(const std::vector<Token>& pattern, std::string_view name);

  std::vector<Part> parts_;
  bool last_part_only_ = false;  // no '/': matched against the last part
  // What the first and the last part of a matching path must start and end
  // with.
  std::string first_prefix_, last_suffix_;
};

/// Splits `path` at each '/' into `*parts`, which it replaces; an empty
/// `path` has no parts.
void SplitPath(std::string_view path, std::vector<std::string_view>* parts);

}  // namespace tessary::base
