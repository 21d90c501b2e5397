#include "business_cus/cache_binding.h"

#include <climits>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/path.h"
#include "base/sha1.h"

namespace tessary::business_cus {
namespace {

// The SHA-1 of `bytes`; all zero when it cannot be had, which no cache
// matches but one made in the same plight.
base::BlobId Digest(std::string_view bytes) {
  base::BlobId id{};
  if (!base::Sha1Of(bytes, &id)) id.fill(0);
  return id;
}

// What `path` names, as CacheBinding::clean_path holds it.
std::string NamedBy(const std::string& path) {
  // Opened as the walk opens the scan path: a link is followed.
  const base::File f(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat st;
  char resolved[PATH_MAX];
  if (!f.valid() || ::fstat(f.fd(), &st) != 0) return base::Clean(path);
  const std::string link = "/proc/self/fd/" + std::to_string(f.fd());
  const ssize_t n = ::readlink(link.c_str(), resolved, sizeof resolved);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof resolved) return base::Clean(path);
  return std::string(resolved, static_cast<size_t>(n)) + "\n" + std::to_string(st.st_dev) + ":" +
         std::to_string(st.st_ino);
}

}  // namespace

CacheBinding CacheBinding::Of(const std::string& scan_path, const SelectionRules& rules,
                              const std::string& tool_version) {
  CacheBinding b;
  b.program = "tessary " TESSARY_VERSION " (" + tool_version + ")";
  b.rules = Digest(rules.encoding());
  b.scan_path = scan_path;
  b.clean_path = NamedBy(scan_path);
  return b;
}

}  // namespace tessary::business_cus
