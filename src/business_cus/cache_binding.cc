#include "business_cus/cache_binding.h"

#include <string_view>

#include <openssl/evp.h>

#include "base/path.h"

namespace tessary::business_cus {
namespace {

// The SHA-1 of `bytes`; all zero when it cannot be had, which no cache
// matches but one made in the same plight.
base::BlobId Digest(std::string_view bytes) {
  base::BlobId id{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), id.data(), &len, EVP_sha1(), nullptr) != 1 ||
      len != id.size()) {
    id.fill(0);
  }
  return id;
}

}  // namespace

CacheBinding CacheBinding::Of(const std::string& scan_path, const SelectionRules& rules,
                              const std::string& tool_version) {
  CacheBinding b;
  b.program = "tessary " TESSARY_VERSION " (" + tool_version + ")";
  b.rules = Digest(rules.encoding());
  b.scan_path = scan_path;
  b.clean_path = base::Clean(scan_path);
  return b;
}

}  // namespace tessary::business_cus
