// Whether a path that the program writes to can be turned elsewhere by
// another user. Run as root in a tree that someone else owns, a report or a
// cache written to a/out/x lands wherever the owner points a/out; so, as
// ssh's StrictModes does, the program writes only where no user but the one
// running it and root could have chosen the way.
#pragma once

#include <string>

namespace tessary::base {

/// Whether the directory `dir` (as given: relative to the current directory
/// or absolute) and every directory and symbolic link on the way to it from
/// "/" may be changed only by the effective user and root. Links are
/// followed as the kernel follows them, and `..` goes up from where a link
/// led. Refused, with the reason in `*why`:
///   - a directory owned by another user;
///   - a directory that others may write, unless it is sticky, where only
///     the entry taken from it must be owned by the effective user or root;
///   - a directory that its group may write, when the group has members
///     other than the effective user and root (or they cannot be told);
///   - a symbolic link owned by another user.
/// The reason names the entry by its path from "/": "/tmp/a/out is a
/// symbolic link owned by uid 1000". Where the way meets a name that is
/// missing, the rest is taken as what will be made there, in a directory
/// that passed; where it meets anything else that cannot be followed (not a
/// directory, too many links, no permission), the path passes, and the
/// write then fails with its own error.
bool TrustedDirectory(const std::string& dir, std::string* why);

}  // namespace tessary::base
