// Where a container image's layers are: docker save's manifest.json, and
// an OCI image layout's index.json and the manifest it leads to. Their text
// comes from the image, so it is checked before anything is made of it: a
// blob's place is made only from a digest of the form the layout names its
// blobs by, never from other text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::business_cus {

/// The documents these read are small; a longer one is refused unread.
inline constexpr size_t kMaxImageDocument = 4 << 20;

/// One layer of an image.
struct ImageLayer {
  /// Where its blob is, as a path below the image: a member's name as the
  /// manifest gives it, without a ".." (docker save), or
  /// "blobs/ALGORITHM/HEX" (an OCI layout).
  std::string blob;
  /// Why it is not read, one line ("layer sha256:...: non-distributable,
  /// not read"); empty when it is.
  std::string refused;

  bool operator==(const ImageLayer&) const = default;
};

/// The layers of the first image in docker save's manifest.json, bottom
/// first, from its "Layers". False with the reason when the text is not
/// such a manifest.
bool ParseDockerManifest(std::string_view json, std::vector<ImageLayer>* layers, std::string* err);

/// What an OCI document leads to: an index, the blob of the manifest chosen
/// from it; a manifest, its layers, bottom first.
struct OciDocument {
  std::string manifest;
  std::vector<ImageLayer> layers;
};

/// Reads `json`, an OCI image index (index.json, or a blob it names) or
/// image manifest; Docker's manifest list and image manifest are taken as
/// their OCI equivalents. Of an index's manifests the first for Linux on
/// `architecture` (as OCI names it: "amd64", "arm64") is chosen, else the
/// first. False with the reason when it is neither, or names a blob other
/// than by a digest BlobPath takes.
bool ParseOciDocument(std::string_view json, std::string_view architecture, OciDocument* out,
                      std::string* err);

/// "blobs/ALGORITHM/HEX" for `digest` when it is "sha256:" and 64, or
/// "sha512:" and 128, lower-case hexadecimal digits; empty otherwise.
std::string BlobPath(std::string_view digest);

/// The architecture this program runs on, as OCI names it; empty for one
/// it does not name.
std::string_view OciArchitecture();

}  // namespace tessary::business_cus
