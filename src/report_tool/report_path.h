// The paths of a report's entries, as tessary writes them: a file of the
// tree, or a member of an archive in it.
//
//   path                     what it names
//   lib/libz.so              a file of the tree
//   a.deb//usr/bin/ls        the member usr/bin/ls of the archive a.deb
//   a.tar//b.zip//lib/x.so   the member lib/x.so of b.zip, a member of a.tar
//   .                        the file of a scan of one file
//
// A path is segments joined by "//": the first names a file of the tree, by
// names joined by single slashes, none of them empty, "." or ".."; each
// later one a member of the archive the path before it names, as that
// archive names it, by names none of them empty or "." (a ".." is kept as
// the archive gives it). A scan whose path is an archive names its members
// from the top, so there the first segment may hold a ".." too. No name is
// empty, so a "//" stands exactly where an archive is entered.
#pragma once

#include <string_view>

namespace tessary::report_tool {

/// What stands between an archive's path and its member's.
inline constexpr std::string_view kMemberSeparator = "//";

/// Whether `path` is one as tessary writes them in a report (see above),
/// "." alone aside: segments of names none of them empty or ".".
bool IsReportPath(std::string_view path);

/// Whether `path` is one of the tree alone: names joined by single slashes,
/// none of them empty, "." or "..". The first segment of a report path is.
bool IsTreePath(std::string_view path);

/// Whether `path` names a member of an archive.
inline bool IsMemberPath(std::string_view path) {
  return path.find(kMemberSeparator) != std::string_view::npos;
}

/// The file of the tree that `path` names or is inside: its first segment.
std::string_view TreePart(std::string_view path);

/// The archive that `path` is a member of, as a report path: all before its
/// last "//". Empty when it is no member.
std::string_view ArchiveOf(std::string_view path);

/// The last name of `path`.
std::string_view LastName(std::string_view path);

/// `path` up to its last name: the folder or archive that holds it with the
/// separator after it ("a/b/" of "a/b/c", "a.deb//" of "a.deb//c"), empty
/// at the top of the tree.
std::string_view ParentPrefix(std::string_view path);

}  // namespace tessary::report_tool
