// The SPDX document: its exact text, its ids, and the reports it refuses.
#include "report_tool/spdx.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report_tool/dpkg_db.h"
#include "report_tool/dpkg_root.h"
#include "report_tool/package_place.h"
#include "report_tool/report_reader.h"
#include "report_tool/sbom_packages.h"
#include "report_fixtures.h"

namespace tessary::report_tool {
namespace {

constexpr time_t kCreated = 1714555800;  // 2024-05-01T09:30:00Z

Report Parse(const std::string& entries) {
  Report r;
  std::string err;
  const std::string text =
      "{\"build\": " + entries + ", \"metadata\": {\"tool_version\": \"v0.1\"}}";
  EXPECT_TRUE(ParseReport(text, &r, &err)) << err;
  return r;
}

bool Spdx(const Report& r, const std::optional<SbomSubject>& subject, std::string* out,
          std::string* err) {
  SbomOptions options;
  options.tool_version = "9.8.7";
  options.subject = subject;
  out->clear();
  return MakeSpdx(
      r, options, kCreated, [out](std::string_view piece) { out->append(piece); }, err);
}

std::string File(const std::string& id, const std::string& name, bool abc) {
  const std::string sha1 =
      abc ? "a9993e364706816aba3e25717850c26c9cd0d89d" : "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  const std::string sha256 =
      abc ? "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
          : "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string md5 =
      abc ? "900150983cd24fb0d6963f7d28e17f72" : "d41d8cd98f00b204e9800998ecf8427e";
  return "    {\n"
         "      \"SPDXID\": \"SPDXRef-File-" + id + "\",\n"
         "      \"checksums\": [\n"
         "        {\n"
         "          \"algorithm\": \"SHA1\",\n"
         "          \"checksumValue\": \"" + sha1 + "\"\n"
         "        },\n"
         "        {\n"
         "          \"algorithm\": \"SHA256\",\n"
         "          \"checksumValue\": \"" + sha256 + "\"\n"
         "        },\n"
         "        {\n"
         "          \"algorithm\": \"MD5\",\n"
         "          \"checksumValue\": \"" + md5 + "\"\n"
         "        }\n"
         "      ],\n"
         "      \"fileName\": \"" + name + "\"\n"
         "    }";
}

std::string Relationship(const std::string& from, const std::string& type,
                         const std::string& to) {
  return "    {\n"
         "      \"relatedSpdxElement\": \"" + to + "\",\n"
         "      \"relationshipType\": \"" + type + "\",\n"
         "      \"spdxElementId\": \"" + from + "\"\n"
         "    }";
}

std::string Document(const std::string& ns, const std::string& files, const std::string& name,
                     const std::string& packages, const std::string& relationships) {
  return "{\n"
         "  \"SPDXID\": \"SPDXRef-DOCUMENT\",\n"
         "  \"creationInfo\": {\n"
         "    \"created\": \"2024-05-01T09:30:00Z\",\n"
         "    \"creators\": [\n"
         "      \"Tool: tessary-v0.1\",\n"
         "      \"Tool: tessary-report-9.8.7\"\n"
         "    ]\n"
         "  },\n"
         "  \"dataLicense\": \"CC0-1.0\",\n"
         "  \"documentNamespace\": \"" + ns + "\",\n"
         "  \"files\": " + files + ",\n"
         "  \"name\": \"" + name + "\",\n" +
         (packages.empty() ? "" : "  \"packages\": " + packages + ",\n") +
         "  \"relationships\": " + relationships + ",\n"
         "  \"spdxVersion\": \"SPDX-2.3\"\n"
         "}\n";
}

// SHA-1 of "bin/abc", "lib/empty.so" and "lib/empty.so#2".
const std::string kAbcId = "0a9794e90faa4a7ba976dcd8d0dc01e398060782";
const std::string kEmptyId = "a8657b71c50c7a316091c14fb9d121422f1359f4";
const std::string kEmpty2Id = "f7f96aeaa2d37d2605c702280197dd3209c363a5";

TEST(SpdxTest, DocumentOfAReportWithDigests) {
  // The path twice: the second is the RepeatRef lib/empty.so#2.
  const Report r = Parse("[" + AbcEntry("bin/abc") + ", " + EmptyEntry("lib/empty.so") + ", " +
                         EmptyEntry("lib/empty.so") + "]");
  std::string out, err;
  ASSERT_TRUE(Spdx(r, std::nullopt, &out, &err)) << err;
  const std::string files = "[\n" + File(kAbcId, "./bin/abc", true) + ",\n" +
                            File(kEmptyId, "./lib/empty.so", false) + ",\n" +
                            File(kEmpty2Id, "./lib/empty.so", false) + "\n  ]";
  const std::string ns = SerialNumber("SPDX-2.3" + SerialName(r, std::nullopt, {}));
  EXPECT_EQ(out, Document(ns, files, "tessary scan", "",
                          "[\n" +
                              Relationship("SPDXRef-DOCUMENT", "DESCRIBES",
                                           "SPDXRef-File-" + kAbcId) + ",\n" +
                              Relationship("SPDXRef-DOCUMENT", "DESCRIBES",
                                           "SPDXRef-File-" + kEmptyId) + ",\n" +
                              Relationship("SPDXRef-DOCUMENT", "DESCRIBES",
                                           "SPDXRef-File-" + kEmpty2Id) + "\n  ]"));
  EXPECT_NE(ns, SerialNumber(SerialName(r, std::nullopt, {})));

  // A subject is the package the document describes, which holds the files.
  const SbomSubject subject{"tree <&>", "1.0", "firmware"};
  ASSERT_TRUE(Spdx(r, subject, &out, &err)) << err;
  // SHA1 of the files' SHA1s, sorted and joined.
  const std::string package =
      "[\n"
      "    {\n"
      "      \"SPDXID\": \"SPDXRef-Package\",\n"
      "      \"downloadLocation\": \"NOASSERTION\",\n"
      "      \"name\": \"tree \\u003c\\u0026\\u003e\",\n"
      "      \"packageVerificationCode\": {\n"
      "        \"packageVerificationCodeValue\": \"ec755882f3e78a7683a82c648fc8b6bf9e8f18e3\"\n"
      "      },\n"
      "      \"primaryPackagePurpose\": \"FIRMWARE\",\n"
      "      \"versionInfo\": \"1.0\"\n"
      "    }\n"
      "  ]";
  EXPECT_EQ(out, Document(SerialNumber("SPDX-2.3" + SerialName(r, subject, {})), files,
                          "tree \\u003c\\u0026\\u003e", package,
                          "[\n" +
                              Relationship("SPDXRef-DOCUMENT", "DESCRIBES", "SPDXRef-Package") +
                              ",\n" +
                              Relationship("SPDXRef-Package", "CONTAINS",
                                           "SPDXRef-File-" + kAbcId) + ",\n" +
                              Relationship("SPDXRef-Package", "CONTAINS",
                                           "SPDXRef-File-" + kEmptyId) + ",\n" +
                              Relationship("SPDXRef-Package", "CONTAINS",
                                           "SPDXRef-File-" + kEmpty2Id) + "\n  ]"));
}

std::string DebPackageJson(const std::string& id, const std::string& name,
                           const std::string& purl, const std::string& version) {
  return "    {\n"
         "      \"SPDXID\": \"SPDXRef-Deb-" + id + "\",\n"
         "      \"downloadLocation\": \"NOASSERTION\",\n"
         "      \"externalRefs\": [\n"
         "        {\n"
         "          \"referenceCategory\": \"PACKAGE-MANAGER\",\n"
         "          \"referenceLocator\": \"" + purl + "\",\n"
         "          \"referenceType\": \"purl\"\n"
         "        }\n"
         "      ],\n"
         "      \"filesAnalyzed\": false,\n"
         "      \"name\": \"" + name + "\",\n"
         "      \"primaryPackagePurpose\": \"LIBRARY\",\n"
         "      \"versionInfo\": \"" + version + "\"\n"
         "    }";
}

// One file owned by two packages, one by one and one by none, scanned at
// /usr: a package for each owner, which CONTAINS its files.
TEST(SpdxTest, PackagesThatOwnFilesContainThem) {
  const std::unique_ptr<PackageDb> db = SmallRootDb();
  const Report r = Parse("[" + AbcEntry("bin/shared") + ", " + EmptyEntry("lib/libfoo.so.1") +
                         ", " + AbcEntry("local/bin/mine") + "]");
  Placed placed;
  std::string out, err;
  ASSERT_TRUE(PlaceReport(r, *db, "/usr", &placed, &err)) << err;
  SbomOptions options;
  options.tool_version = "9.8.7";
  options.db = db.get();
  options.placed = &placed;
  options.os = OsRelease{"debian", "12"};
  ASSERT_TRUE(MakeSpdx(
      r, options, kCreated, [&out](std::string_view piece) { out.append(piece); }, &err))
      << err;
  // SHA-1s of the paths and of the package URLs.
  const std::string shared = "SPDXRef-File-10590b539d3374570be50b6d22e690800e254213";
  const std::string libfoo = "SPDXRef-File-977751a56f3a2d76978707d2f8718e57c39de280";
  const std::string mine = "SPDXRef-File-6703d9bc0a8adee9eb4bd20f19ed08ea12872eb8";
  const std::string gxx = "91ac5a0616453469b3718ea1903ac8def3670179";
  const std::string foo = "91b06b072c534e177ff26469c1a28ad73a276c39";
  const std::string files = "[\n" + File(shared.substr(13), "./bin/shared", true) + ",\n" +
                            File(libfoo.substr(13), "./lib/libfoo.so.1", false) + ",\n" +
                            File(mine.substr(13), "./local/bin/mine", true) + "\n  ]";
  const std::string packages =
      "[\n" +
      DebPackageJson(gxx, "g++",
                     "pkg:deb/debian/g%2B%2B@4:12.2.0-3?arch=amd64\\u0026distro=debian-12",
                     "4:12.2.0-3") +
      ",\n" +
      DebPackageJson(foo, "libfoo1",
                     "pkg:deb/debian/libfoo1@1:2.3%2Bb1?arch=amd64\\u0026distro=debian-12",
                     "1:2.3+b1") +
      "\n  ]";
  const std::string relationships =
      "[\n" + Relationship("SPDXRef-DOCUMENT", "DESCRIBES", shared) + ",\n" +
      Relationship("SPDXRef-DOCUMENT", "DESCRIBES", libfoo) + ",\n" +
      Relationship("SPDXRef-DOCUMENT", "DESCRIBES", mine) + ",\n" +
      Relationship("SPDXRef-Deb-" + gxx, "CONTAINS", shared) + ",\n" +
      Relationship("SPDXRef-Deb-" + foo, "CONTAINS", shared) + ",\n" +
      Relationship("SPDXRef-Deb-" + foo, "CONTAINS", libfoo) + "\n  ]";
  const std::string ns = SerialNumber(
      "SPDX-2.3" + SerialName(r, std::nullopt, OwningPackages(*db, placed, options.os)));
  EXPECT_EQ(out, Document(ns, files, "tessary scan", packages, relationships));
  EXPECT_NE(ns, SerialNumber("SPDX-2.3" + SerialName(r, std::nullopt, {})));
  EXPECT_EQ(PackageSpdxId("pkg:deb/debian/g%2B%2B@4:12.2.0-3?arch=amd64&distro=debian-12"),
            "SPDXRef-Deb-" + gxx);

  // With a subject its package comes first, and still CONTAINS every file.
  options.subject = SbomSubject{"host", "", "operating-system"};
  out.clear();
  ASSERT_TRUE(MakeSpdx(
      r, options, kCreated, [&out](std::string_view piece) { out.append(piece); }, &err))
      << err;
  EXPECT_NE(out.find("\"packages\": [\n    {\n      \"SPDXID\": \"SPDXRef-Package\",\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"primaryPackagePurpose\": \"OPERATING-SYSTEM\"\n    },\n" +
                     DebPackageJson(gxx, "g++",
                                    "pkg:deb/debian/g%2B%2B@4:12.2.0-3?arch=amd64\\u0026"
                                    "distro=debian-12",
                                    "4:12.2.0-3")),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(Relationship("SPDXRef-Package", "CONTAINS", mine) + ",\n" +
                     Relationship("SPDXRef-Deb-" + gxx, "CONTAINS", shared)),
            std::string::npos)
      << out;
}

// Members of archives are files named by their whole paths; an archive
// that is itself an entry CONTAINS them, after what the document says of
// every file.
TEST(SpdxTest, AnArchiveContainsItsMembers) {
  const Report r = Parse("[" + AbcEntry("a.tar") + ", " + EmptyEntry("a.tar//x.so") + ", " +
                         AbcEntry("a.tar//b.zip") + ", " + EmptyEntry("a.tar//b.zip//y.so") +
                         ", " + EmptyEntry("c.jar//z.so") + ", " + AbcEntry("d.zip") + ", " +
                         AbcEntry("d.zip") + ", " + EmptyEntry("d.zip//w.so") + "]");
  std::string out, err;
  ASSERT_TRUE(Spdx(r, std::nullopt, &out, &err)) << err;
  EXPECT_NE(out.find("\"fileName\": \"./a.tar//b.zip//y.so\"\n"), std::string::npos) << out;
  const auto id = [](const std::string& path) { return FileSpdxId(path); };
  // No CONTAINS for c.jar, which is no entry, nor for d.zip, which is two.
  EXPECT_NE(out.find(Relationship("SPDXRef-DOCUMENT", "DESCRIBES", id("d.zip//w.so")) + ",\n" +
                     Relationship(id("a.tar"), "CONTAINS", id("a.tar//x.so")) + ",\n" +
                     Relationship(id("a.tar"), "CONTAINS", id("a.tar//b.zip")) + ",\n" +
                     Relationship(id("a.tar//b.zip"), "CONTAINS", id("a.tar//b.zip//y.so")) +
                     "\n  ]"),
            std::string::npos)
      << out;
  EXPECT_EQ(ArchiveMembers(r, IndicesByPath(r)),
            (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0, 2}, {2, 3}}));
}

TEST(SpdxTest, AFileKeepsItsIdAcrossReports) {
  const Report one = Parse("[" + AbcEntry("bin/abc") + "]");
  const Report two = Parse("[" + EmptyEntry("a") + ", " + AbcEntry("bin/abc") + "]");
  std::string a, b, err;
  ASSERT_TRUE(Spdx(one, std::nullopt, &a, &err)) << err;
  ASSERT_TRUE(Spdx(two, std::nullopt, &b, &err)) << err;
  const std::string id = "\"SPDXID\": \"SPDXRef-File-" + kAbcId + "\"";
  EXPECT_NE(a.find(id), std::string::npos);
  EXPECT_NE(b.find(id), std::string::npos);
  EXPECT_EQ(FileSpdxId("bin/abc"), "SPDXRef-File-" + kAbcId);
}

TEST(SpdxTest, OneFileAndNothing) {
  std::string out, err;
  // A scan of one file with a subject names the file by it.
  const SbomSubject subject{"tool", "", ""};
  ASSERT_TRUE(Spdx(Parse("[" + AbcEntry(".") + "]"), subject, &out, &err)) << err;
  EXPECT_NE(out.find("\"fileName\": \"./tool\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"primaryPackagePurpose\": \"FILE\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"SPDXID\": \"SPDXRef-File-1937c4c28f7261868974e9266a649152939f64b0\""),
            std::string::npos)
      << out;

  const Report none = Parse("null");
  ASSERT_TRUE(Spdx(none, std::nullopt, &out, &err)) << err;
  EXPECT_EQ(out, Document(SerialNumber("SPDX-2.3" + SerialName(none, std::nullopt, {})), "[]",
                          "tessary scan", "", "[]"));
}

TEST(SpdxTest, RefusesAReportWithoutSha1s) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[{\"created_time\": \"\", \"file_path\": \"a\", \"hashcode\": "
       "\"e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\"}]",
       "SPDX 2.3 needs each file's SHA1, which a report has only when made with tessary "
       "-digests"},
      {"[\"e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\"]",
       "a brief report lists ids without paths, so its files cannot be named; make a detailed "
       "report with tessary -brief=false"},
  };
  for (const auto& [entries, want] : cases) {
    std::string out = "untouched", err;
    SbomOptions options;
    EXPECT_FALSE(MakeSpdx(
        Parse(entries), options, kCreated, [&out](std::string_view p) { out += p; }, &err));
    EXPECT_EQ(err, want);
    EXPECT_EQ(out, "untouched");
  }
}

TEST(SpdxTest, PackagePurposeOfEachComponentType) {
  std::string purposes;
  for (const std::string_view type : kComponentTypes) {
    purposes += std::string(PackagePurpose(type)) + " ";
  }
  EXPECT_EQ(purposes,
            "APPLICATION FRAMEWORK LIBRARY CONTAINER OTHER OPERATING-SYSTEM DEVICE OTHER "
            "FIRMWARE FILE OTHER OTHER OTHER ");
}

}  // namespace
}  // namespace tessary::report_tool
