#include "business_cus/image_manifest.h"

#include <simdjson.h>

#include <algorithm>
#include <array>

#include "business_cus/image_merge.h"

namespace tessary::business_cus {
namespace {

namespace dom = simdjson::dom;

constexpr std::array<std::string_view, 4> kLayerTypes = {
    "application/vnd.oci.image.layer.v1.tar",
    "application/vnd.oci.image.layer.v1.tar+gzip",
    "application/vnd.oci.image.layer.v1.tar+zstd",
    "application/vnd.docker.image.rootfs.diff.tar.gzip",
};
// Layers a registry does not hand out with the image (Windows' base
// layers): the layout has no blob of them.
constexpr std::array<std::string_view, 4> kForeignLayerTypes = {
    "application/vnd.oci.image.layer.nondistributable.v1.tar",
    "application/vnd.oci.image.layer.nondistributable.v1.tar+gzip",
    "application/vnd.oci.image.layer.nondistributable.v1.tar+zstd",
    "application/vnd.docker.image.rootfs.foreign.diff.tar.gzip",
};
constexpr std::array<std::string_view, 2> kIndexTypes = {
    "application/vnd.oci.image.index.v1+json",
    "application/vnd.docker.distribution.manifest.list.v2+json",
};
constexpr std::array<std::string_view, 2> kManifestTypes = {
    "application/vnd.oci.image.manifest.v1+json",
    "application/vnd.docker.distribution.manifest.v2+json",
};

template <size_t N>
bool OneOf(std::string_view s, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

bool Parse(dom::parser* parser, std::string_view json, dom::element* doc, std::string* err) {
  if (json.size() > kMaxImageDocument) {
    *err = "longer than " + std::to_string(kMaxImageDocument >> 20) + " MiB";
    return false;
  }
  const simdjson::padded_string text(json);
  if (const auto e = parser->parse(text).get(*doc); e != simdjson::SUCCESS) {
    *err = std::string("not valid JSON: ") + simdjson::error_message(e);
    return false;
  }
  return true;
}

// The string `key` of `obj`; empty when it has none, or not a string.
std::string_view StringAt(const dom::object& obj, std::string_view key) {
  std::string_view s;
  if (obj[key].get(s) != simdjson::SUCCESS) return {};
  return s;
}

bool HasClimb(std::string_view path) {
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

bool TooManyLayers(size_t n, std::string* err) {
  if (n <= kMaxImageLayers) return false;
  *err = "more than " + std::to_string(kMaxImageLayers) + " layers";
  return true;
}

bool IsHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Of an index's manifests, the blob of the one chosen.
bool ChooseManifest(const dom::object& index, std::string_view architecture, std::string* blob,
                    std::string* err) {
  dom::array manifests;
  if (index["manifests"].get(manifests) != simdjson::SUCCESS) {
    *err = "an index without a \"manifests\" list";
    return false;
  }
  bool chosen = false;
  bool native = false;
  for (const dom::element item : manifests) {
    dom::object descriptor;
    if (item.get(descriptor) != simdjson::SUCCESS) {
      *err = "an index with a manifest that is not an object";
      return false;
    }
    const std::string_view type = StringAt(descriptor, "mediaType");
    if (!OneOf(type, kManifestTypes) && !OneOf(type, kIndexTypes)) continue;
    const std::string path = BlobPath(StringAt(descriptor, "digest"));
    if (path.empty()) {
      *err = "an index that names a manifest by no digest of sha256 or sha512";
      return false;
    }
    dom::object platform;
    const bool here =
        !architecture.empty() && descriptor["platform"].get(platform) == simdjson::SUCCESS &&
        StringAt(platform, "os") == "linux" && StringAt(platform, "architecture") == architecture;
    if (!chosen || (here && !native)) {
      *blob = path;
      chosen = true;
      native = here;
    }
  }
  if (!chosen) {
    *err = "an index without an image manifest";
    return false;
  }
  return true;
}

bool LayersOf(const dom::object& manifest, std::vector<ImageLayer>* layers, std::string* err) {
  dom::array list;
  if (manifest["layers"].get(list) != simdjson::SUCCESS) {
    *err = "a manifest without a \"layers\" list";
    return false;
  }
  if (TooManyLayers(list.size(), err)) return false;
  for (const dom::element item : list) {
    dom::object descriptor;
    if (item.get(descriptor) != simdjson::SUCCESS) {
      *err = "a manifest with a layer that is not an object";
      return false;
    }
    const std::string_view digest = StringAt(descriptor, "digest");
    ImageLayer layer{BlobPath(digest), {}};
    if (layer.blob.empty()) {
      *err = "a manifest that names a layer by no digest of sha256 or sha512";
      return false;
    }
    const std::string_view type = StringAt(descriptor, "mediaType");
    if (OneOf(type, kForeignLayerTypes)) {
      layer.refused = "layer " + std::string(digest) + ": non-distributable, not read";
    } else if (!OneOf(type, kLayerTypes)) {
      layer.refused = "layer " + std::string(digest) + ": unknown media type, not read";
    }
    layers->push_back(std::move(layer));
  }
  return true;
}

}  // namespace

bool ParseDockerManifest(std::string_view json, std::vector<ImageLayer>* layers, std::string* err) {
  dom::parser parser;
  dom::element doc;
  if (!Parse(&parser, json, &doc, err)) return false;
  dom::array images;
  dom::object image;
  if (doc.get(images) != simdjson::SUCCESS || images.size() == 0 ||
      images.at(0).get(image) != simdjson::SUCCESS) {
    *err = "not a list of images";
    return false;
  }
  dom::array list;
  if (image["Layers"].get(list) != simdjson::SUCCESS) {
    *err = "the first image has no \"Layers\" list";
    return false;
  }
  if (TooManyLayers(list.size(), err)) return false;
  layers->clear();
  for (const dom::element item : list) {
    std::string_view name;
    if (item.get(name) != simdjson::SUCCESS || name.empty()) {
      *err = "a layer that is not named";
      return false;
    }
    if (HasClimb(name)) {
      *err = "a layer whose name has \"..\" in it";
      return false;
    }
    layers->push_back(ImageLayer{std::string(name), {}});
  }
  return true;
}

bool ParseOciDocument(std::string_view json, std::string_view architecture, OciDocument* out,
                      std::string* err) {
  dom::parser parser;
  dom::element doc;
  if (!Parse(&parser, json, &doc, err)) return false;
  dom::object obj;
  if (doc.get(obj) != simdjson::SUCCESS) {
    *err = "not an image index or manifest";
    return false;
  }
  *out = OciDocument{};
  // The media type says which, where it is given; without one, the lists
  // do.
  const std::string_view type = StringAt(obj, "mediaType");
  dom::element unused;
  const bool index =
      type.empty() ? obj["manifests"].get(unused) == simdjson::SUCCESS : OneOf(type, kIndexTypes);
  if (!index && !type.empty() && !OneOf(type, kManifestTypes)) {
    *err = "not an image index or manifest";
    return false;
  }
  return index ? ChooseManifest(obj, architecture, &out->manifest, err)
               : LayersOf(obj, &out->layers, err);
}

std::string BlobPath(std::string_view digest) {
  const size_t colon = digest.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view algorithm = digest.substr(0, colon);
  const std::string_view hex = digest.substr(colon + 1);
  const size_t want = algorithm == "sha256" ? 64 : algorithm == "sha512" ? 128 : 0;
  if (want == 0 || hex.size() != want || !IsHex(hex)) return {};
  return "blobs/" + std::string(algorithm) + "/" + std::string(hex);
}

std::string_view OciArchitecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__arm__)
  return "arm";
#elif defined(__i386__)
  return "386";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "";
#endif
}

}  // namespace tessary::business_cus
