// The package URL of an installed Debian package, as SBOM consumers match
// it against advisories.
#pragma once

#include <string>

#include "report_tool/dpkg_db.h"
#include "report_tool/dpkg_root.h"

namespace tessary::report_tool {

/// "pkg:deb/NAMESPACE/NAME@VERSION?arch=ARCH&distro=DISTRO": NAMESPACE the
/// os-release ID, or "debian" when it has none or one not of the form
/// os-release(5) gives it (lower case a-z, 0-9, '.', '_' and '-'); DISTRO
/// "ID-VERSION_ID", or ID alone without a VERSION_ID, and no distro
/// qualifier without such an ID. The name, the version and the qualifiers'
/// values are percent-encoded as the purl specification has it: each byte
/// but A-Z, a-z, 0-9, '.', '-', '_', '~' and ':' as %XX in upper-case hex
/// ("1:2.3+b1" gives "1:2.3%2Bb1").
std::string DebPurl(const DebPackage& package, const OsRelease& os);

}  // namespace tessary::report_tool
