// tessary-report packages: which package owns each binary of a report of a
// root file system, which binaries no package owns, and which differ from
// what their package shipped, as text lines or a JSON document.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report_tool/dpkg_db.h"
#include "report_tool/package_place.h"
#include "report_tool/report.h"

namespace tessary::report_tool {

/// What is asked of the packages.
enum class PackagesQuery {
  kOwners,   // every binary with its owners
  kUnowned,  // the binaries no package owns
  kChanged,  // the binaries whose MD5 is none of their owners' sums
};

/// Why the report read from `path` cannot answer `q`; empty when it can.
/// kChanged compares MD5 sums: a detailed report without digests has none.
std::string WhyNotAnswered(const Report& r, std::string_view path, PackagesQuery q);

/// An owner of a changed file and the MD5 it recorded of it.
struct OwnerSum {
  uint32_t package;  // into PackageDb::packages()
  std::array<uint8_t, 16> md5{};
};

/// A binary whose MD5 is none of its owners' sums.
struct ChangedBinary {
  uint32_t entry;
  /// Its owners that recorded a sum, each with the sum, in ascending order
  /// of package.
  std::vector<OwnerSum> owners;
};

/// The binaries of a report set against their owners' sums, in report
/// order. A binary is changed when an owner recorded a sum of it (its
/// md5sums or, for a conffile, its "Conffiles" line) and its MD5 is none of
/// the sums its owners recorded. It is a changed conffile when each owner
/// with a sum recorded it as a conffile: dpkg leaves a conffile to the
/// administrator, and so does debsums -c. A binary no package owns is in
/// none of the lists.
struct ChangedResult {
  std::vector<ChangedBinary> changed;
  std::vector<ChangedBinary> conffiles;
  /// The binaries whose owners recorded no sum, a conffile not yet
  /// installed included.
  std::vector<uint32_t> unchecked;
};

/// Sets the binaries of `r`, a report with digests (or of nothing), placed
/// by `placed` in `db`'s root, against their owners' sums.
ChangedResult FindChanged(const Report& r, const PackageDb& db, const Placed& placed);

/// The answer to a query, as the command gives it.
struct PackagesAnswer {
  std::string out;                 // for standard output
  std::vector<std::string> notes;  // lines for standard error, without the program's name
  int status = 0;                  // 1 for an unowned or changed binary, else 0
};

/// Answers `q` of `r`, placed by `placed` in `db`'s root; `r` has digests
/// for kChanged (WhyNotAnswered). Text: a line a binary in report order,
/// PATH TAB PACKAGES TAB VERSIONS TAB ARCHS, PATH the placed path as
/// AppendShownPath shows it and each of the other three its owners' names,
/// versions or architectures joined by commas, owners by name, then
/// architecture, then version; "-" in each for none. kOwners gives every
/// binary; kUnowned those without an owner; kChanged the changed ones, with
/// the owners whose sums differ, and a note for the changed conffiles and
/// one for the binaries unchecked, when there are any. A member of an
/// archive, which Placed does not place, is in none of the answers, and a
/// note says how many there are. `json` gives one document instead,
/// two-space indented, keys sorted, with a final line feed and no notes
/// but that one: kOwners {"binaries": [{"packages": [{"arch", "name",
/// "version"}], "path"}]}; kUnowned {"unowned": [{"path"}]}; kChanged
/// {"changed": [{"md5", "packages": [{"arch", "md5", "name", "version"}],
/// "path"}], "conffiles_changed": [the same], "unchecked": [{"packages",
/// "path"}]}, the file's MD5 and each owner's recorded one in hex. Every
/// member is there, an empty array when nothing.
PackagesAnswer AnswerPackages(const Report& r, const PackageDb& db, const Placed& placed,
                              PackagesQuery q, bool json);

}  // namespace tessary::report_tool
