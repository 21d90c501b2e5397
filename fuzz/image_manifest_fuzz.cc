// Fuzzes the readers of an image's documents with any text: docker save's
// manifest.json when the first byte is even, an OCI index or manifest when
// it is odd; the rest is the document. A document refused gives one line of
// reason; one taken names blobs only as the layout names them, from a digest
// of its own form, and layers without a ".." in their names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "business_cus/image_manifest.h"
#include "business_cus/image_merge.h"
#include "check.h"

namespace {

using fuzz::Check;
using tessary::business_cus::ImageLayer;

bool OneLine(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// "blobs/ALGORITHM/HEX", as BlobPath makes it.
bool IsBlobPath(std::string_view path) {
  const auto hex = [](std::string_view s, size_t n) {
    if (s.size() != n) return false;
    for (const char c : s) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
  };
  if (path.starts_with("blobs/sha256/")) return hex(path.substr(13), 64);
  if (path.starts_with("blobs/sha512/")) return hex(path.substr(13), 128);
  return false;
}

bool Climbs(std::string_view path) {
  return path == ".." || path.starts_with("../") || path.ends_with("/..") ||
         path.find("/../") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view json(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string err;
  if (data[0] % 2 == 0) {
    std::vector<ImageLayer> layers;
    if (!tessary::business_cus::ParseDockerManifest(json, &layers, &err)) {
      Check(OneLine(err), "a manifest refused says why in one line");
      return 0;
    }
    Check(layers.size() <= tessary::business_cus::kMaxImageLayers, "no more layers than merged");
    for (const ImageLayer& layer : layers) {
      Check(!layer.blob.empty() && !Climbs(layer.blob), "a layer is named, without a ..");
      Check(layer.refused.empty(), "docker save's layers are all read");
    }
    return 0;
  }
  tessary::business_cus::OciDocument doc;
  if (!tessary::business_cus::ParseOciDocument(json, "amd64", &doc, &err)) {
    Check(OneLine(err), "a document refused says why in one line");
    return 0;
  }
  Check(doc.manifest.empty() || (IsBlobPath(doc.manifest) && doc.layers.empty()),
        "an index leads to a blob of the layout's naming");
  Check(doc.layers.size() <= tessary::business_cus::kMaxImageLayers, "no more layers than merged");
  for (const ImageLayer& layer : doc.layers) {
    Check(IsBlobPath(layer.blob), "a layer is a blob of the layout's naming");
    Check(layer.refused.empty() || (OneLine(layer.refused) && layer.refused.starts_with("layer ")),
          "a layer refused says why in one line");
  }
  const std::string path = tessary::business_cus::BlobPath(json);
  Check(path.empty() || (IsBlobPath(path) && path.substr(6, 6) + ":" + path.substr(13) == json),
        "a blob's path is its digest's, or none");
  return 0;
}
