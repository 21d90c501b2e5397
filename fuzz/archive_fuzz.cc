// Fuzzes the archive reader on damaged archives of every kind: the input is
// the archive, read as the kind its head says, or as a kind its first byte
// picks when the head says none, so that each reader also meets bytes that
// are not its kind at all. Whatever it is, the scan ends, and what it hands
// out is in the notation: no empty or "." name in a path, a skip's reason
// one line of printable bytes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/file.h"
#include "business_cus/archive_scan.h"
#include "business_cus/githash.h"
#include "business_cus/select.h"
#include "config/config.h"
#include "check.h"

namespace {

using tessary::business_cus::ArchiveKind;

using fuzz::Check;

// Whether `path` is in the notation: names separated by "/", or by "//"
// at an archive's boundary, none empty or ".".
bool InNotation(std::string_view path) {
  for (size_t begin = 0;;) {
    const size_t end = path.find('/', begin);
    const std::string_view name =
        path.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (name.empty() || name == ".") return false;
    if (end == std::string_view::npos) return true;
    begin = end + 1;
    if (path.substr(begin, 1) == "/") ++begin;
  }
}

class Checks : public tessary::business_cus::ArchiveSink {
 public:
  void Selected(std::string_view path, time_t, const tessary::base::BlobId&,
                const tessary::business_cus::FileDigests* digests) override {
    Check(!path.empty() && InNotation(path), "an entry's path is in the notation");
    Check(digests != nullptr, "an entry has its digests");
  }
  void Skipped(std::string_view path, std::string_view reason) override {
    Check(path.empty() || InNotation(path), "a skip's path is empty or in the notation");
    Check(!reason.empty(), "a skip has a reason");
    for (const char c : reason) {
      const auto u = static_cast<unsigned char>(c);
      Check(u >= 0x20 && u != 0x7f, "a skip's reason is one line of printable bytes");
    }
  }
};

const tessary::business_cus::SelectionRules& Rules() {
  static const tessary::business_cus::SelectionRules rules = [] {
    tessary::config::Config config;
    std::string err;
    Check(tessary::config::LoadConfig(&config, &err), "the built-in configuration loads");
    return tessary::business_cus::SelectionRules::Of(config, {});
  }();
  return rules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ArchiveKind kind = tessary::business_cus::SniffArchive(input);
  if (kind == ArchiveKind::kNone) {
    constexpr ArchiveKind kKinds[] = {ArchiveKind::kTar,     ArchiveKind::kCompressed,
                                      ArchiveKind::kZip,     ArchiveKind::kAr,
                                      ArchiveKind::kRpm,     ArchiveKind::kCpio,
                                      ArchiveKind::kIso9660, ArchiveKind::kSevenZip};
    kind = kKinds[size == 0 ? 0 : data[0] % std::size(kKinds)];
  }
  tessary::base::File f(::memfd_create("archive", MFD_CLOEXEC));
  Check(f.valid(), "memfd_create");
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(f.fd(), data + done, size - done);
    Check(n > 0, "write");
    done += static_cast<size_t>(n);
  }
  // Limits small enough for a bomb of a few kilobytes to meet them soon.
  tessary::business_cus::ArchiveLimits limits;
  limits.bytes = 256 << 20;
  tessary::business_cus::Hasher hasher;
  hasher.WithDigests(nullptr);
  Checks sink;
  std::string err;
  Check(tessary::business_cus::ScanArchive(f.fd(), static_cast<int64_t>(size), kind, Rules(),
                                           limits, &hasher, &sink, &err),
        "a scan not told to stop goes on");
  return 0;
}
