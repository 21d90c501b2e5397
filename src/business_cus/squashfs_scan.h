// The regular files of a squashfs image as the members of an archive
// (-archives): in the image's directory order, selected by the rules and
// fingerprinted as they decompress, as the members of every other kind are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "business_cus/archive_scan.h"
#include "business_cus/githash.h"
#include "business_cus/select.h"
#include "business_cus/squashfs_image.h"

namespace tessary::business_cus {

/// What the scan of an image hands on, and asks of the scan of the archives
/// around it: the paths it gives are the members' paths below the image
/// ("usr/bin/ls"), empty for the image itself.
class SquashfsHost : public ArchiveSink {
 public:
  /// Counts `n` more bytes expanded from the image; false once the scan is
  /// to stop (a limit passed, the hasher told to stop), which the host
  /// tells.
  virtual bool Expand(size_t n) = 0;
  /// The scan must stop: a digest failed with `err`.
  virtual void Fail(std::string err) = 0;
  /// How many bytes of a file of the image that is an archive may be held
  /// in memory to enter it: none when the image is as deep as archives are
  /// followed.
  virtual uint64_t Holdable() = 0;
  /// The file `path` of `size` bytes, an archive of `kind`, after its own
  /// entry: entered from `bytes` when they hold it, else passed over with
  /// the reason why.
  virtual void Nested(std::string_view path, ArchiveKind kind, const std::string* bytes,
                      uint64_t size) = 0;
};

/// Scans `image`, not opened yet. A file is selected by the suffix of its
/// name, and when the suffix does not decide, by the signature of its
/// first rules.head_size() bytes; a selected file is fingerprinted with
/// `hasher`, digests and all; a file whose head SniffArchive takes for an
/// archive is then Nested, held in memory when it is no longer than
/// Holdable(). An image that cannot be opened, or walked to its end, is one
/// Skipped("", reason) after the files before; a file whose data cannot be
/// read is Skipped(its path, reason), and the walk goes on.
void ScanSquashfs(SquashfsImage* image, const SelectionRules& rules, Hasher* hasher,
                  SquashfsHost* host);

}  // namespace tessary::business_cus
