#include "business_cus/squashfs_scan.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/blob_id.h"

namespace tessary::business_cus {
namespace {

// The head SniffArchive looks at: an ISO 9660 image's first descriptor
// ends at byte 32774.
constexpr size_t kSniffSize = 32774;

class Scan {
 public:
  Scan(SquashfsImage* image, const SelectionRules& rules, Hasher* hasher, SquashfsHost* host)
      : image_(image), rules_(rules), hasher_(hasher), host_(host) {}

  void Run() {
    image_->CountInto([this](size_t n) { return host_->Expand(n); });
    std::string reason;
    if (!image_->Open(&reason)) {
      if (!reason.empty()) host_->Skipped("", reason);
      return;
    }
    const SquashfsImage::WalkEnd end =
        image_->Walk([this](const SquashfsImage::File& f) { return Member(f); }, &reason);
    if (end == SquashfsImage::WalkEnd::kFailed) host_->Skipped("", reason);
  }

 private:
  // The next piece of `f`'s content, empty at its end; false once the file
  // cannot be read further (the reason told) or the scan is to stop.
  bool Next(const SquashfsImage::File& f, std::string_view* piece) {
    std::string reason;
    if (image_->Read(piece, &reason)) return true;
    if (reason.empty()) {
      stop_ = true;
    } else {
      host_->Skipped(f.path, reason);
    }
    return false;
  }

  // Appends the rest of `f` to `*to`; false as Next.
  bool Rest(const SquashfsImage::File& f, std::string* to) {
    std::string_view piece;
    do {
      if (!Next(f, &piece)) return false;
      to->append(piece);
    } while (!piece.empty());
    return true;
  }

  // Hands on `f`, hashed from `piece`, its first bytes, on; false as Next,
  // or when a digest failed.
  bool Hash(const SquashfsImage::File& f, int64_t size, std::string_view piece, bool whole) {
    hasher_->Begin(size);
    while (!piece.empty()) {
      hasher_->Update(piece.data(), piece.size());
      if (whole) break;
      if (!Next(f, &piece)) return false;
    }
    base::BlobId id;
    std::string err;
    if (!hasher_->Finish(&id, &err)) {
      host_->Fail(std::move(err));
      stop_ = true;
      return false;
    }
    host_->Selected(f.path, f.mtime, id, hasher_->digests());
    return true;
  }

  // Selects, hashes and enters `f`, as the members of other archives are;
  // false to stop the walk.
  bool Member(const SquashfsImage::File& f) {
    const auto size = static_cast<int64_t>(
        std::min<uint64_t>(f.size, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
    // The head, which the signature test and SniffArchive look at, whole
    // even where a block is shorter.
    const size_t want = static_cast<size_t>(std::min<int64_t>(size, kSniffSize));
    std::string_view head;
    if (!Next(f, &head)) return !stop_;
    std::string joined;
    if (head.size() < want) {
      joined.assign(head);
      std::string_view piece = head;
      while (joined.size() < want && !piece.empty()) {
        if (!Next(f, &piece)) return !stop_;
        joined.append(piece);
      }
      head = joined;
    }
    const SuffixVerdict suffix = rules_.Classify(f.path);
    const size_t window = static_cast<size_t>(std::min<int64_t>(size, rules_.head_size()));
    const bool selected =
        suffix == SuffixVerdict::kWhite ||
        (suffix == SuffixVerdict::kTest &&
         rules_.Signature(head.substr(0, window), size) == SignatureVerdict::kSelected);
    const ArchiveKind kind = SniffArchive(head.substr(0, want));
    if (kind == ArchiveKind::kNone) return !selected || Hash(f, size, head, false) || !stop_;
    if (f.size > host_->Holdable()) {
      if (selected && !Hash(f, size, head, false)) return !stop_;
      host_->Nested(f.path, kind, nullptr, f.size);
      return true;
    }
    std::string bytes(head);
    if (!Rest(f, &bytes)) return !stop_;
    if (selected && !Hash(f, size, bytes, true)) return !stop_;
    host_->Nested(f.path, kind, &bytes, f.size);
    return true;
  }

  SquashfsImage* image_;
  const SelectionRules& rules_;
  Hasher* hasher_;
  SquashfsHost* host_;
  bool stop_ = false;  // the scan is to stop
};

}  // namespace

void ScanSquashfs(SquashfsImage* image, const SelectionRules& rules, Hasher* hasher,
                  SquashfsHost* host) {
  Scan(image, rules, hasher, host).Run();
}

}  // namespace tessary::business_cus
