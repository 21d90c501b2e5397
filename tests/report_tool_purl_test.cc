// The package URL of a Debian package: its parts, their encoding and the
// distribution's.
#include "report_tool/purl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::report_tool {
namespace {

TEST(PurlTest, DebPackages) {
  struct Case {
    std::string name, version, arch;
    OsRelease os;
    std::string purl;
  };
  const OsRelease bookworm{"debian", "12"};
  const std::vector<Case> cases = {
      {"coreutils", "9.1-1", "amd64", bookworm,
       "pkg:deb/debian/coreutils@9.1-1?arch=amd64&distro=debian-12"},
      // '+' is encoded, and ':' and '~' are not.
      {"g++", "4:12.2.0-3", "amd64", bookworm,
       "pkg:deb/debian/g%2B%2B@4:12.2.0-3?arch=amd64&distro=debian-12"},
      {"attr", "1:2.4.47-2+b1", "i386", bookworm,
       "pkg:deb/debian/attr@1:2.4.47-2%2Bb1?arch=i386&distro=debian-12"},
      {"libfoo1", "1.0~rc1+dfsg-2", "all", bookworm,
       "pkg:deb/debian/libfoo1@1.0~rc1%2Bdfsg-2?arch=all&distro=debian-12"},
      {"dpkg", "1.21.1ubuntu2", "arm64", {"ubuntu", "22.04"},
       "pkg:deb/ubuntu/dpkg@1.21.1ubuntu2?arch=arm64&distro=ubuntu-22.04"},
      // Without VERSION_ID the distribution is the ID alone (sid says none).
      {"bash", "5.2.15-2", "amd64", {"debian", ""},
       "pkg:deb/debian/bash@5.2.15-2?arch=amd64&distro=debian"},
      // Without a proper ID the namespace is debian's and no distro is said.
      {"bash", "5.2.15-2", "amd64", {"", "12"}, "pkg:deb/debian/bash@5.2.15-2?arch=amd64"},
      {"bash", "5.2.15-2", "amd64", {"Debian", "12"}, "pkg:deb/debian/bash@5.2.15-2?arch=amd64"},
      {"bash", "5.2.15-2", "amd64", {"../evil/x", "12"},
       "pkg:deb/debian/bash@5.2.15-2?arch=amd64"},
      {"bash", "5.2.15-2", "amd64", {"opensuse-leap", "15.5"},
       "pkg:deb/opensuse-leap/bash@5.2.15-2?arch=amd64&distro=opensuse-leap-15.5"},
      // A VERSION_ID is free text: every byte but the few is encoded.
      {"bash", "1", "amd64", {"debian", "12 & x=y#z/\xc3\xa9\x01"},
       "pkg:deb/debian/bash@1?arch=amd64&distro=debian-12%20%26%20x%3Dy%23z%2F%C3%A9%01"},
  };
  for (const Case& c : cases) {
    DebPackage p;
    p.name = c.name;
    p.version = c.version;
    p.arch = c.arch;
    EXPECT_EQ(DebPurl(p, c.os), c.purl) << c.name << " " << c.os.id;
  }
}

}  // namespace
}  // namespace tessary::report_tool
