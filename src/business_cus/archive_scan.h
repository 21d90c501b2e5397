// Looking inside archives (-archives): the members of an archive a worker
// meets, streamed through the hasher as they decompress, nothing written to
// disk. A member that is itself an archive is entered in turn, within the
// limits below.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/blob_id.h"
#include "business_cus/file_digests.h"
#include "business_cus/githash.h"
#include "business_cus/select.h"

namespace tessary::business_cus {

/// What the head of a file says it is, by magic bytes alone: cheap enough
/// to ask of every file a scan with -archives examines.
enum class ArchiveKind : unsigned char {
  kNone,
  kTar,         // "ustar" at 257
  kCompressed,  // gzip, xz, bzip2, zstd, lz4 or lzma: an archive when it holds a tar or cpio
  kZip,
  kAr,          // a .deb among them
  kRpm,
  kCpio,
  kIso9660,     // "CD001" at 32769: needs a head of 32774 bytes
  kSevenZip,
  kSquashfs,
};

/// The kind `head`, the first bytes of a file (all of them when it is
/// shorter), says. kIso9660 only when `head` reaches byte 32774.
ArchiveKind SniffArchive(std::string_view head);

/// A member's name in the notation: `name` as the archive gives it with its
/// empty and "." names dropped, so that a leading "/" or "./" and repeated or
/// trailing slashes go ("./usr//bin/" is "usr/bin"); ".." is kept as named.
/// Empty when nothing is left: such a member is passed over.
std::string ArchiveMemberName(std::string_view name);

/// How far archives are followed (-archive_depth, -archive_ratio,
/// -archive_bytes).
struct ArchiveLimits {
  uint32_t depth = 8;              // archives within archives; the tree's own is 1
  uint64_t ratio = 1000;           // expanded bytes over the archive's own size, past 64 MiB
  uint64_t bytes = uint64_t{64} << 30;  // expanded bytes of one archive of the tree
};

/// Where what an archive holds goes, in archive order.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  /// A selected regular member: `path` in the notation below the archive
  /// ("usr/bin/ls"; in a nested archive "inner.tar//x"), its modification
  /// time, its blob id and, with digests, its digests (else null).
  virtual void Selected(std::string_view path, time_t mtime, const base::BlobId& id,
                        const FileDigests* digests) = 0;
  /// What could not be read, or a limit passed: `path` is the member's or
  /// the (nested) archive's, in the same notation, empty for the archive
  /// itself; `reason` one line ("truncated", "encrypted", "expands more
  /// than 1000 times its size (-archive_ratio)").
  virtual void Skipped(std::string_view path, std::string_view reason) = 0;
};

/// Scans the archive of kind `kind` open at `fd` (read from its start; a
/// file on disk of `size` bytes, so it may be read at any offset), handing
/// each selected member and each skip to `sink`. Members are selected by
/// `rules` (suffix of the member's last name, then its signature) and
/// fingerprinted with `hasher` (with its digests when it has them). An
/// archive that turns out not to be one (a gzip stream of something else)
/// gives nothing; a cpio followed by more archives, as an initramfs is,
/// gives the members of each; a tar that is a container image, the tree the
/// image presents (ScanImageTar). A compressed one of 1 MiB or more is
/// decompressed on a thread of its own, ahead of the hashing. Returns false
/// only when the scan must stop: the hasher was told to stop, or a digest
/// failed (`*err`).
bool ScanArchive(int fd, int64_t size, ArchiveKind kind, const SelectionRules& rules,
                 const ArchiveLimits& limits, Hasher* hasher, ArchiveSink* sink,
                 std::string* err);

/// A container image saved as a tar, which is the tree of its layers rather
/// than of its members: `docker save`'s tarball, with a manifest.json at its
/// top (since Docker 25 also an OCI layout), or an OCI image layout's, with
/// an oci-layout there.
enum class ImageTar : unsigned char { kNone, kDocker, kOci };

/// Which the uncompressed tar open at `fd`, a file of `size` bytes, is, by
/// the names of its members: kDocker where both are. Only the headers are
/// read, from the start.
ImageTar ImageTarKind(int fd, int64_t size);

/// What a reader of an archive's members (ImageTarReads::Members) does with
/// one.
enum class MemberWish : unsigned char { kPass, kRead, kStop };

/// Asked of each member of an archive read member by member.
class MemberVisitor {
 public:
  virtual ~MemberVisitor() = default;
  /// What to do with the member `name` (in the notation), a regular file of
  /// `size` bytes, or something else when `size` is -1. kRead is taken only
  /// of a regular file of at most 64 MiB.
  virtual MemberWish Visit(std::string_view name, int64_t size) = 0;
  /// The content of a member Visit wished read.
  virtual void Content(std::string_view name, std::string content) = 0;
};

/// What ScanArchive reads of a tar of the tree that is a container image
/// (ImageTarKind), for ScanImageTar, within the same limits: its members,
/// and the image's layers.
class ImageTarReads {
 public:
  virtual ~ImageTarReads() = default;
  /// Reads the tar member by member, nothing selected or hashed. False with
  /// the reason when it cannot be read to its end; false with none when a
  /// limit was passed or the hasher told to stop, which the scan tells.
  virtual bool Members(MemberVisitor* visitor, std::string* err) = 0;
  /// Scans the image as the tree its layers present: `blobs`, the members
  /// that are its layers, top first, as ScanImageDirLayers reads files.
  virtual void Layers(const std::vector<std::string>& blobs) = 0;
  /// Hands a skip of the image to the sink.
  virtual void Skipped(std::string_view reason) = 0;
};

/// Scans a container image as the tree its layers present, as ScanArchive
/// scans an archive: `blobs`, files below the OCI image layout's directory
/// open at `dir_fd` that are its layers, top first, their bytes `size` in
/// all. A layer is a tar, plain or compressed; each of its members is first
/// put to an ImageMerge and read only when it stands in the image's tree.
/// The image and everything in it are one archive for the limits. Returns
/// as ScanArchive.
bool ScanImageDirLayers(int dir_fd, int64_t size, const std::vector<std::string>& blobs,
                        const SelectionRules& rules, const ArchiveLimits& limits, Hasher* hasher,
                        ArchiveSink* sink, std::string* err);

}  // namespace tessary::business_cus
