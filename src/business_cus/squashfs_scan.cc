#include "business_cus/squashfs_scan.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tessary::business_cus {
namespace {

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

  // Selects and hashes `f`; false to stop the walk.
  bool Member(const SquashfsImage::File& f) {
    const SuffixVerdict suffix = rules_.Classify(f.path);
    if (suffix == SuffixVerdict::kBlack) return true;
    const auto size = static_cast<int64_t>(
        std::min<uint64_t>(f.size, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
    std::string_view piece;
    if (!Next(f, &piece)) return !stop_;
    std::string joined;
    if (suffix == SuffixVerdict::kTest) {
      // The head the signature test reads, whole even where a block is
      // shorter.
      const size_t need = static_cast<size_t>(std::min<int64_t>(size, rules_.head_size()));
      if (piece.size() < need) {
        joined.assign(piece);
        while (joined.size() < need) {
          if (!Next(f, &piece)) return !stop_;
          if (piece.empty()) break;
          joined.append(piece);
        }
        piece = joined;
      }
      if (rules_.Signature(piece.substr(0, need), size) != SignatureVerdict::kSelected) {
        return true;
      }
    }
    hasher_->Begin(size);
    while (!piece.empty()) {
      hasher_->Update(piece.data(), piece.size());
      if (!Next(f, &piece)) return !stop_;
    }
    base::BlobId id;
    std::string err;
    if (!hasher_->Finish(&id, &err)) {
      host_->Fail(std::move(err));
      return false;
    }
    host_->Selected(f.path, f.mtime, id, hasher_->digests());
    return true;
  }

  SquashfsImage* image_;
  const SelectionRules& rules_;
  Hasher* hasher_;
  SquashfsHost* host_;
  bool stop_ = false;
};

}  // namespace

void ScanSquashfs(SquashfsImage* image, const SelectionRules& rules, Hasher* hasher,
                  SquashfsHost* host) {
  Scan(image, rules, hasher, host).Run();
}

}  // namespace tessary::business_cus
