// Fuzzes the archive reader with damaged archives of every kind it enters:
// the input is the archive, of the kind its head says (SniffArchive), in a
// memfd as ScanArchive reads the file of a tree, at any offset.
//
// With small limits every scan ends soon, and what it hands the sink holds:
// each member's path is in the notation (names between the "//" of archive
// boundaries, none empty or "."), each skip names the archive itself or
// such a path and gives a reason of one line, and a second scan of the same
// input makes the same calls in the same order.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/blob_id.h"
#include "business_cus/archive_scan.h"
#include "business_cus/githash.h"
#include "business_cus/select.h"
#include "check.h"
#include "config/config.h"

namespace {

using tessary::business_cus::ArchiveKind;
using tessary::business_cus::ArchiveLimits;
using tessary::business_cus::ArchiveSink;
using tessary::business_cus::FileDigests;
using tessary::business_cus::Hasher;
using tessary::business_cus::SelectionRules;

using fuzz::Check;

const SelectionRules& Rules() {
  static const SelectionRules rules = [] {
    tessary::config::Config c;
    std::string err;
    Check(tessary::config::LoadConfig(&c, &err), "LoadConfig");
    return SelectionRules::Of(c, {});
  }();
  return rules;
}

// A path of the notation: names joined by "/", archives by "//", each name
// neither empty nor ".".
bool InNotation(std::string_view path) {
  if (path.empty()) return false;
  for (;;) {
    const size_t boundary = path.find("//");
    std::string_view level = path.substr(0, boundary);
    for (;;) {
      const size_t slash = level.find('/');
      const std::string_view name = level.substr(0, slash);
      if (name.empty() || name == ".") return false;
      if (slash == std::string_view::npos) break;
      level.remove_prefix(slash + 1);
    }
    if (boundary == std::string_view::npos) return true;
    path.remove_prefix(boundary + 2);
  }
}

bool OneLine(std::string_view reason) {
  if (reason.empty()) return false;
  for (const char c : reason) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// Checks each call and keeps it as a line.
class Sink : public ArchiveSink {
 public:
  void Selected(std::string_view path, time_t mtime, const tessary::base::BlobId& id,
                const FileDigests* digests) override {
    Check(InNotation(path), "a member's path is in the notation");
    Check(digests == nullptr, "no digests without WithDigests");
    calls.push_back("selected " + std::string(path) + " " + std::to_string(mtime) + " " +
                    tessary::base::BlobIdToHex(id));
  }
  void Skipped(std::string_view path, std::string_view reason) override {
    Check(path.empty() || InNotation(path), "a skip's path is empty or in the notation");
    Check(OneLine(reason), "a skip's reason is one line");
    calls.push_back("skipped " + std::string(path) + ": " + std::string(reason));
  }
  std::vector<std::string> calls;
};

std::vector<std::string> Scan(int fd, int64_t size, ArchiveKind kind) {
  ArchiveLimits limits;
  limits.depth = 3;
  limits.ratio = 10;
  limits.bytes = 8 << 20;
  Hasher hasher;
  Sink sink;
  std::string err;
  Check(tessary::business_cus::ScanArchive(fd, size, kind, Rules(), limits, &hasher, &sink, &err),
        "the scan goes on: the hasher is not stopped and no digest fails");
  return sink.calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const ArchiveKind kind = tessary::business_cus::SniffArchive(input);
  if (kind == ArchiveKind::kNone) return 0;
  static const int fd = ::memfd_create("archive_fuzz", MFD_CLOEXEC);
  Check(fd >= 0, "memfd_create");
  Check(::ftruncate(fd, 0) == 0, "ftruncate");
  Check(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "pwrite");
  const auto n = static_cast<int64_t>(size);
  const std::vector<std::string> first = Scan(fd, n, kind);
  Check(Scan(fd, n, kind) == first, "a second scan makes the same calls");
  return 0;
}
