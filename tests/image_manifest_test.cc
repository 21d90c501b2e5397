#include "business_cus/image_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::business_cus {
namespace {

const std::string kHex1(64, '1');
const std::string kHex2(64, '2');
const std::string kHex3(64, 'a');

std::string Descriptor(const std::string& type, const std::string& digest,
                       const std::string& more = "") {
  return R"({"mediaType":")" + type + R"(","digest":")" + digest + R"(","size":1)" + more + "}";
}

std::string Platform(const std::string& os, const std::string& arch) {
  return R"(,"platform":{"os":")" + os + R"(","architecture":")" + arch + R"("})";
}

constexpr char kOciManifest[] = "application/vnd.oci.image.manifest.v1+json";
constexpr char kOciIndex[] = "application/vnd.oci.image.index.v1+json";
constexpr char kTarGzip[] = "application/vnd.oci.image.layer.v1.tar+gzip";

TEST(BlobPathTest, TakesOnlyDigestsOfTheLayoutsForm) {
  struct Case {
    std::string digest;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"sha256:" + kHex3, "blobs/sha256/" + kHex3},
      {"sha512:" + std::string(128, 'f'), "blobs/sha512/" + std::string(128, 'f')},
      {"sha256:" + std::string(63, 'a'), ""},
      {"sha256:" + std::string(65, 'a'), ""},
      {"sha256:" + std::string(64, 'A'), ""},
      {"sha256:../../" + std::string(58, 'a'), ""},
      {"sha256:" + std::string(60, 'a') + "/../", ""},
      {"sha512:" + kHex3, ""},
      {"md5:" + std::string(32, 'a'), ""},
      {"../sha256:" + kHex3, ""},
      {"sha256" + kHex3, ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    EXPECT_EQ(BlobPath(c.digest), c.want);
  }
}

TEST(DockerManifestTest, TheFirstImagesLayersBottomFirst) {
  const std::string json = R"([{"Config":"c.json","RepoTags":["a:1"],"Layers":["aa/layer.tar",)"
                           R"("./bb/layer.tar"]},{"Layers":["cc/layer.tar"]}])";
  std::vector<ImageLayer> layers;
  std::string err;
  ASSERT_TRUE(ParseDockerManifest(json, &layers, &err)) << err;
  EXPECT_EQ(layers, (std::vector<ImageLayer>{{"aa/layer.tar", ""}, {"./bb/layer.tar", ""}}));
}

TEST(DockerManifestTest, RefusesWhatIsNotOne) {
  struct Case {
    std::string json;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "not valid JSON: Empty: no JSON found"},
      {R"([{"Layers":["a"])",
       "not valid JSON: The JSON document has an improper structure: "
       "missing or superfluous commas, braces, missing keys, etc."},
      {"{}", "not a list of images"},
      {"[]", "not a list of images"},
      {"[1]", "not a list of images"},
      {R"([{"layers":["a"]}])", "the first image has no \"Layers\" list"},
      {R"([{"Layers":"a"}])", "the first image has no \"Layers\" list"},
      {R"([{"Layers":[1]}])", "a layer that is not named"},
      {R"([{"Layers":[""]}])", "a layer that is not named"},
      {R"([{"Layers":["a/../../etc/passwd"]}])", "a layer whose name has \"..\" in it"},
      {R"([{"Layers":[".."]}])", "a layer whose name has \"..\" in it"},
      {"[{\"Layers\":[\"\xff\"]}]", "not valid JSON: The input is not valid UTF-8"},
      {std::string(100000, '[') + std::string(100000, ']'),
       "not valid JSON: The JSON document was too deep (too many nested objects and arrays)"},
      {" " + std::string(kMaxImageDocument, ' '), "longer than 4 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json.substr(0, 40));
    std::vector<ImageLayer> layers;
    std::string err;
    EXPECT_FALSE(ParseDockerManifest(c.json, &layers, &err));
    EXPECT_EQ(err, c.want);
  }
}

TEST(OciDocumentTest, ManifestLayersBottomFirst) {
  const std::string json =
      std::string(R"({"schemaVersion":2,"mediaType":")") + kOciManifest + R"(","config":)" +
      Descriptor("application/vnd.oci.image.config.v1+json", "sha256:" + kHex3) + R"(,"layers":[)" +
      Descriptor(kTarGzip, "sha256:" + kHex1) + "," +
      Descriptor("application/vnd.oci.image.layer.v1.tar", "sha256:" + kHex2) + "," +
      Descriptor("application/vnd.oci.image.layer.nondistributable.v1.tar+gzip",
                 "sha256:" + kHex3) +
      "," + Descriptor("application/vnd.oci.image.layer.v1.tar+encrypted", "sha256:" + kHex3) +
      "]}";
  OciDocument doc;
  std::string err;
  ASSERT_TRUE(ParseOciDocument(json, "amd64", &doc, &err)) << err;
  EXPECT_EQ(doc.manifest, "");
  EXPECT_EQ(
      doc.layers,
      (std::vector<ImageLayer>{
          {"blobs/sha256/" + kHex1, ""},
          {"blobs/sha256/" + kHex2, ""},
          {"blobs/sha256/" + kHex3, "layer sha256:" + kHex3 + ": non-distributable, not read"},
          {"blobs/sha256/" + kHex3, "layer sha256:" + kHex3 + ": unknown media type, not read"},
      }));
}

TEST(OciDocumentTest, IndexChoosesLinuxOnTheArchitectureElseTheFirst) {
  struct Case {
    std::string name;
    std::vector<std::string> manifests;
    std::string want;
  };
  const std::string m1 = Descriptor(kOciManifest, "sha256:" + kHex1, Platform("linux", "arm64"));
  const std::string m2 = Descriptor(kOciManifest, "sha256:" + kHex2, Platform("linux", "amd64"));
  const std::string m3 = Descriptor(kOciIndex, "sha256:" + kHex3);
  const std::string other = Descriptor("application/vnd.example.artifact+json", "sha256:" + kHex3);
  const std::vector<Case> cases = {
      {"the architecture", {m1, m2}, kHex2},
      {"the first", {m1}, kHex1},
      {"the first of no platform", {m3, m1}, kHex3},
      {"not another os",
       {m1, Descriptor(kOciManifest, "sha256:" + kHex3, Platform("windows", "amd64"))},
       kHex1},
      {"not what is no image", {other, m1}, kHex1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = R"({"schemaVersion":2,"manifests":[)";
    for (size_t i = 0; i < c.manifests.size(); ++i) {
      json += (i ? "," : "") + c.manifests[i];
    }
    json += "]}";
    OciDocument doc;
    std::string err;
    ASSERT_TRUE(ParseOciDocument(json, "amd64", &doc, &err)) << err;
    EXPECT_EQ(doc.manifest, "blobs/sha256/" + c.want);
    EXPECT_TRUE(doc.layers.empty());
  }
}

TEST(OciDocumentTest, RefusesWhatIsNotOne) {
  struct Case {
    std::string json;
    std::string want;
  };
  const std::string layer = Descriptor(kTarGzip, "sha256:" + kHex1);
  const std::vector<Case> cases = {
      {"[]", "not an image index or manifest"},
      {R"({"mediaType":"application/json","layers":[]})", "not an image index or manifest"},
      {"{}", "a manifest without a \"layers\" list"},
      {R"({"manifests":{}})", "an index without a \"manifests\" list"},
      {R"({"manifests":[]})", "an index without an image manifest"},
      {R"({"manifests":[7]})", "an index with a manifest that is not an object"},
      {R"({"manifests":[)" + Descriptor(kOciManifest, "sha256:../../../../etc/passwd") + "]}",
       "an index that names a manifest by no digest of sha256 or sha512"},
      {R"({"manifests":[{"mediaType":")" + std::string(kOciManifest) + R"("}]})",
       "an index that names a manifest by no digest of sha256 or sha512"},
      {R"({"layers":[)" + layer + ",null]}", "a manifest with a layer that is not an object"},
      {R"({"layers":[)" + Descriptor(kTarGzip, "sha256:" + kHex1 + "/x") + "]}",
       "a manifest that names a layer by no digest of sha256 or sha512"},
      {R"({"layers":[)" + layer + "",
       "not valid JSON: The JSON document has an improper "
       "structure: missing or superfluous commas, braces, "
       "missing keys, etc."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    OciDocument doc;
    std::string err;
    EXPECT_FALSE(ParseOciDocument(c.json, "amd64", &doc, &err));
    EXPECT_EQ(err, c.want);
  }
}

TEST(DockerManifestTest, RefusesMoreLayersThanMerged) {
  std::string json = R"([{"Layers":[)";
  for (int i = 0; i < 65536; ++i) json += i ? ",\"a\"" : "\"a\"";
  json += "]}]";
  std::vector<ImageLayer> layers;
  std::string err;
  EXPECT_FALSE(ParseDockerManifest(json, &layers, &err));
  EXPECT_EQ(err, "more than 65535 layers");
}

}  // namespace
}  // namespace tessary::business_cus
