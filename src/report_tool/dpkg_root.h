// Reading the dpkg database and os-release of a root file system that
// someone else may have made: every file is opened below the root without
// following a link, must be a regular file, and is read up to a bound.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "report_tool/dpkg_db.h"

namespace tessary::report_tool {

/// What etc/os-release (or usr/lib/os-release) says of the distribution.
struct OsRelease {
  std::string id;          // ID: "debian"; empty when not given
  std::string version_id;  // VERSION_ID: "12"; empty when not given
};

/// Parses os-release(5) text: NAME=VALUE lines, VALUE bare or in single or
/// double quotes with backslash escapes in double quotes; comments and
/// lines of other forms are passed over.
OsRelease ParseOsRelease(std::string_view text);

/// Reads the database under `root`: var/lib/dpkg/status, the .list and
/// .md5sums of each package under var/lib/dpkg/info, var/lib/dpkg/diversions
/// (none when missing) and the root's top-level links into usr. A package
/// whose .list cannot be read or parsed is left out, with a skip; one whose
/// .md5sums cannot be read or parsed keeps its files without sums, with a
/// skip, and a missing .md5sums only means no sums.
/// Fails, with one line in `*err`, when the root or its status file cannot
/// be read or the status file is not one.
bool ReadRootDb(const std::string& root, std::unique_ptr<PackageDb>* db, OsRelease* os,
                Skips* skips, std::string* err);

}  // namespace tessary::report_tool
