// Lexical path operations on slash-separated paths; none touches the file
// system.
#pragma once

#include <string>
#include <string_view>

namespace tessary::base {

/// The shortest path equivalent to `p` by lexical processing: repeated
/// slashes and "." elements removed, ".." elements resolved against the
/// element before them (a rooted path cannot go above "/"), no trailing
/// slash. An empty result is ".".
std::string Clean(std::string_view p);

/// `dir` and `name` joined by a slash, then cleaned.
std::string Join(std::string_view dir, std::string_view name);

/// The last element of `p`, trailing slashes ignored: "." for an empty path,
/// "/" for a path of slashes only.
std::string_view Base(std::string_view p);

/// The directory part of the clean path `p`, all but its last element: "."
/// when it has one element, "/" when that is below the root.
std::string_view Dir(std::string_view p);

/// The lexical path from `base` to `target`, both cleaned first: "." when
/// they are equal. Returns false when no such path exists (one is rooted and
/// the other is not, or `base` climbs above where `target` can follow).
bool Rel(std::string_view base, std::string_view target, std::string* out);

/// The text after the last dot of the last element of `p`; empty when that
/// element has no dot.
std::string_view Suffix(std::string_view p);

}  // namespace tessary::base
