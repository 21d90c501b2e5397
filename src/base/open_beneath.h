// Opening a path below a directory without following a symbolic link in any
// of its components: the tree being scanned may be changed by its owner
// while it is read, and a component swapped for a link must not lead out of
// it.
#pragma once

namespace tessary::base {

/// Opens `rel`, a relative path of one or more names joined by slashes, none
/// of them "..", below the open directory `dir_fd`, with open(2)'s `flags`.
/// A path that is absolute or climbs fails with EXDEV. No component is
/// followed when it is a symbolic link, the last one included: that fails
/// with ELOOP. Uses openat2(2) with
/// RESOLVE_NO_SYMLINKS; where the kernel lacks it, opens one component after
/// the other with O_NOFOLLOW (so also where a system-call filter refuses
/// openat2). Returns the descriptor, or -1 with errno set.
int OpenBeneath(int dir_fd, const char* rel, int flags);

/// OpenBeneath the way a kernel without openat2(2) is served, one component
/// after the other; it refuses the same paths.
int OpenBeneathByComponents(int dir_fd, const char* rel, int flags);

}  // namespace tessary::base
