#include "report_tool/purl.h"

#include <string_view>

namespace tessary::report_tool {
namespace {

// The purl specification leaves letters, digits, ".-_~" and the colon as
// they are, the colon wherever it stands: "1:2.4.47-2%2Bb1".
bool KeptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '-' || c == '_' || c == '~' || c == ':';
}

void AppendEncoded(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptAsIs(c)) {
      out->push_back(ch);
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xf]);
    }
  }
}

// An os-release ID: "A lower-case string (no spaces or other characters
// outside of 0-9, a-z, '.', '_' and '-')".
bool IsDistributionId(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string DebPurl(const DebPackage& package, const OsRelease& os) {
  const bool known = IsDistributionId(os.id);
  std::string purl = "pkg:deb/";
  purl += known ? os.id : "debian";
  purl.push_back('/');
  AppendEncoded(&purl, package.name);
  purl.push_back('@');
  AppendEncoded(&purl, package.version);
  // Qualifiers in the order of their keys, as the canonical form has them.
  purl += "?arch=";
  AppendEncoded(&purl, package.arch);
  if (known) {
    purl += "&distro=";
    AppendEncoded(&purl, os.id);
    if (!os.version_id.empty()) {
      purl.push_back('-');
      AppendEncoded(&purl, os.version_id);
    }
  }
  return purl;
}

}  // namespace tessary::report_tool
