// The CycloneDX document: its exact text, the serial number and the time.
#include "report_tool/sbom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_tool/dpkg_db.h"
#include "report_tool/dpkg_root.h"
#include "report_tool/package_place.h"
#include "report_tool/report_reader.h"
#include "report_tool/sbom_packages.h"
#include "test_util.h"
#include "report_fixtures.h"

namespace tessary::report_tool {
namespace {

using tessary::testing::SbomComponent;

const std::string kA = "d6cee66e2b0e9fbafa79ad632b7dff76e6e482d2";
const std::string kB = "7951405f85a569efbacc12fccfee529ef1866602";

// Reports are made by the real parser, so these tests also depend on it. The check is EXPECT
// because gtest's ASSERT macros return without a value and cannot be used in a function that
// returns one. After a failure the test goes on with whatever the parser left in r.
Report Parse(const std::string& text) {
  Report r;
  std::string err;
  EXPECT_TRUE(ParseReport(text, &r, &err)) << err;
  return r;
}

// The serial number of the document of `r` about `subject`.
std::string Serial(const Report& r, const std::optional<SbomSubject>& subject = std::nullopt,
                   const std::vector<SbomPackage>& packages = {}) {
  return SerialNumber(SerialName(r, subject, packages));
}

// `component` is metadata.component's text, from its first member to its
// closing brace.
std::string Document(const std::string& components, const std::string& timestamp,
                     const std::string& serial, const std::string& component = "",
                     const std::string& dependencies = "") {
  return "{\n"
         "  \"$schema\": \"http://cyclonedx.org/schema/bom-1.6.schema.json\",\n"
         "  \"bomFormat\": \"CycloneDX\",\n"
         "  \"components\": " + components + ",\n" +
         (dependencies.empty() ? "" : "  \"dependencies\": " + dependencies + ",\n") +
         "  \"metadata\": {\n" +
         (component.empty() ? "" : "    \"component\": {\n" + component + ",\n") +
         (timestamp.empty() ? "" : "    \"timestamp\": \"" + timestamp + "\",\n") +
         "    \"tools\": {\n"
         "      \"components\": [\n"
         "        {\n"
         "          \"name\": \"tessary\",\n"
         "          \"type\": \"application\",\n"
         "          \"version\": \"v0.1\"\n"
         "        },\n"
         "        {\n"
         "          \"name\": \"tessary-report\",\n"
         "          \"type\": \"application\",\n"
         "          \"version\": \"9.8.7\"\n"
         "        }\n"
         "      ]\n"
         "    }\n"
         "  },\n"
         "  \"serialNumber\": \"" + serial + "\",\n"
         "  \"specVersion\": \"1.6\",\n"
         "  \"version\": 1\n"
         "}\n";
}

TEST(SbomTest, SerialNumberIsTheNameBasedUuidOfItsName) {
  // Values from an independent UUID v5 implementation (Python's uuid
  // module's algorithm over the namespace bytes and the name).
  const std::string zero(20, '\0');
  EXPECT_EQ(SerialNumber(zero), "urn:uuid:35a72601-1720-5849-903d-9860d44336c3");
  base::BlobId abc;  // SHA-1 of "abc"
  ASSERT_TRUE(base::BlobIdFromHex("a9993e364706816aba3e25717850c26c9cd0d89d", &abc));
  EXPECT_EQ(SerialNumber(std::string(abc.begin(), abc.end())),
            "urn:uuid:a3c00a0c-0bd7-50e1-a0d8-68c3c25eae9e");
  EXPECT_EQ(SerialNumber(zero + "abc"), "urn:uuid:403cd275-3e7f-5667-9e1d-c2345a6298bf");
}

// The input is seconds since 1970 in UTC, whatever the local time zone. 1714555800 is 19844 whole
// days plus 34200 seconds, which is 09:30 on 1 May 2024. The last value is the final second whose
// year still has four digits.
TEST(SbomTest, UtcTimestamp) {
  EXPECT_EQ(UtcTimestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(UtcTimestamp(1714555800), "2024-05-01T09:30:00Z");
  EXPECT_EQ(UtcTimestamp(kLastTimestamp), "9999-12-31T23:59:59Z");
}

TEST(SbomTest, DocumentOfADetailedReport) {
  const Report r = Parse(
      "{\"build\": [{\"created_time\": \"2024-05-01 09:30:00\", \"file_path\": \"lib/libx.so\", "
      "\"hashcode\": \"" +
      kA +
      "\"}, {\"created_time\": \"x\", \"file_path\": \"a\\u003cb\\ufffd\", "
      "\"hashcode\": \"" +
      kB +
      "\"}, {\"created_time\": \"x\", \"file_path\": \"bin/same\", "
      "\"hashcode\": \"" +
      kA + "\"}], \"metadata\": {\"tool_version\": \"v0.1\"}}");
  SbomOptions options;
  options.tool_version = "9.8.7";
  std::string out, err;
  ASSERT_TRUE(MakeSbom(r, options, &out, &err)) << err;
  // Components in report order; U+FFFD is written as itself.
  const std::string components = "[\n" + SbomComponent("lib/libx.so", kA) + ",\n" +
                                 SbomComponent("a\\u003cb\xEF\xBF\xBD", kB) + ",\n" +
                                 SbomComponent("bin/same", kA) + "\n  ]";
  EXPECT_EQ(out, Document(components, "", Serial(r)));
  EXPECT_EQ(out.find("\"hashes\""), std::string::npos);

  options.timestamp = 1714555800;
  ASSERT_TRUE(MakeSbom(r, options, &out, &err)) << err;
  EXPECT_EQ(out, Document(components, "2024-05-01T09:30:00Z", Serial(r)));
}

// The digests of "abc" and of the empty file.
const std::string kAbcEntry = AbcEntry("bin/abc");
const std::string kEmptyEntry = EmptyEntry("lib/empty.so");

TEST(SbomTest, ComponentsOfAReportWithDigestsHaveHashesAndSize) {
  const Report r = Parse("{\"build\": [" + kAbcEntry + ", " + kEmptyEntry +
                         "], \"metadata\": {\"tool_version\": \"v0.1\"}}");
  SbomOptions options;
  options.tool_version = "9.8.7";
  std::string out, err;
  ASSERT_TRUE(MakeSbom(r, options, &out, &err)) << err;
  const auto component = [](const std::string& path, const std::string& id,
                            const std::string& gitoid, const std::string& sha1,
                            const std::string& sha256, const std::string& md5,
                            const std::string& size) {
    return "    {\n"
           "      \"bom-ref\": \"" + path + "\",\n"
           "      \"hashes\": [\n"
           "        {\n"
           "          \"alg\": \"SHA-1\",\n"
           "          \"content\": \"" + sha1 + "\"\n"
           "        },\n"
           "        {\n"
           "          \"alg\": \"SHA-256\",\n"
           "          \"content\": \"" + sha256 + "\"\n"
           "        },\n"
           "        {\n"
           "          \"alg\": \"MD5\",\n"
           "          \"content\": \"" + md5 + "\"\n"
           "        }\n"
           "      ],\n"
           "      \"name\": \"" + path + "\",\n"
           "      \"omniborId\": [\n"
           "        \"gitoid:blob:sha256:" + gitoid + "\",\n"
           "        \"gitoid:blob:sha1:" + id + "\"\n"
           "      ],\n"
           "      \"properties\": [\n"
           "        {\n"
           "          \"name\": \"tessary:size\",\n"
           "          \"value\": \"" + size + "\"\n"
           "        }\n"
           "      ],\n"
           "      \"swhid\": [\n"
           "        \"swh:1:cnt:" + id + "\"\n"
           "      ],\n"
           "      \"type\": \"file\"\n"
           "    }";
  };
  const std::string components =
      "[\n" +
      component("bin/abc", "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f",
                "c1cf6e465077930e88dc5136641d402f72a229ddd996f627d60e9639eaba35a6",
                "a9993e364706816aba3e25717850c26c9cd0d89d",
                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                "900150983cd24fb0d6963f7d28e17f72", "3") +
      ",\n" +
      component("lib/empty.so", "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391",
                "473a0f4c3be8a93681a267e3b1e9a7dcda1185436fe141f7749120a303721813",
                "da39a3ee5e6b4b0d3255bfef95601890afd80709",
                "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                "d41d8cd98f00b204e9800998ecf8427e", "0") +
      "\n  ]";
  EXPECT_EQ(out, Document(components, "", Serial(r)));
}

TEST(SbomTest, NothingSelectedGivesNoComponents) {
  SbomOptions options;
  options.tool_version = "9.8.7";
  std::string out, err;
  const Report r = Parse("{\"build\": null, \"metadata\": {\"tool_version\": \"v0.1\"}}");
  ASSERT_TRUE(MakeSbom(r, options, &out, &err));
  EXPECT_EQ(out, Document("[]", "", Serial(r)));
}

// The options are left at their defaults, since the refusal depends on the kind of the report
// alone.
TEST(SbomTest, RefusesBriefReports) {
  SbomOptions options;
  std::string out, err;
  EXPECT_FALSE(MakeSbom(Parse("{\"build\": [\"" + kA + "\"], \"metadata\": {\"tool_version\": "
                              "\"v0.1\"}}"),
                        options, &out, &err));
  EXPECT_EQ(err,
            "a brief report lists ids without paths, so its files cannot be named; make a "
            "detailed report with tessary -brief=false");
}

// tessary writes each byte of a name that is not valid UTF-8 as U+FFFD, so
// one path can stand for several files; bom-refs must still be unique.
TEST(SbomTest, RepeatedPathsGetBomRefsOfTheirOwn) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> refs;  // of each entry
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"a", "b"}, {"a", "b"}},
      {{"p", "p"}, {"p", "p#2"}},
      {{"a", "b", "a", "a"}, {"a", "b", "a#2", "a#3"}},
      {{"b", "a", "b", "a"}, {"b", "a", "b#2", "a#2"}},
      // A PATH#N that is a path of the report is skipped.
      {{"a", "a", "a#2"}, {"a", "a#3", "a#2"}},
      {{"a#2", "a", "a", "a#3", "a"}, {"a#2", "a", "a#4", "a#3", "a#5"}},
      {{"a#2", "a#2", "a", "a"}, {"a#2", "a#2#2", "a", "a#3"}},
  };
  for (const Case& c : cases) {
    Report r;
    r.kind = c.paths.empty() ? Report::Kind::kEmpty : Report::Kind::kDetailed;
    for (const std::string& p : c.paths) {
      r.paths += p;
      r.path_ends.push_back(r.paths.size());
      r.ids.push_back(base::BlobId{});
    }
    std::vector<std::string> refs(c.paths);
    for (const RepeatRef& repeat : RepeatRefs(r, IndicesByPath(r))) {
      ASSERT_LT(repeat.index, refs.size());
      EXPECT_EQ(refs[repeat.index], c.paths[repeat.index]) << "given twice: " << repeat.index;
      refs[repeat.index] = repeat.ref;
    }
    EXPECT_EQ(refs, c.refs) << ::testing::PrintToString(c.paths);
  }

  // In the document: the name stays the path.
  const std::string entry = "{\"created_time\": \"\", \"file_path\": \"lib\\ufffd.so\", "
                            "\"hashcode\": \"";
  const Report r = Parse("{\"build\": [" + entry + kA + "\"}, " + entry + kB +
                         "\"}], \"metadata\": {\"tool_version\": \"v0.1\"}}");
  SbomOptions options;
  options.tool_version = "9.8.7";
  std::string out, err;
  ASSERT_TRUE(MakeSbom(r, options, &out, &err)) << err;
  EXPECT_EQ(out, Document("[\n" + SbomComponent("lib\xEF\xBF\xBD.so", kA) + ",\n" +
                              SbomComponent("lib\xEF\xBF\xBD.so", kB, "lib\xEF\xBF\xBD.so#2") +
                              "\n  ]",
                          "", Serial(r)));
}

TEST(SbomTest, SubjectIsTheMetadataComponent) {
  const std::string entry = "{\"created_time\": \"\", \"file_path\": \"";
  const Report tree = Parse("{\"build\": [" + entry + "bin/tool\", \"hashcode\": \"" + kA +
                            "\"}], \"metadata\": {\"tool_version\": \"v0.1\"}}");
  const Report one = Parse("{\"build\": [" + entry + ".\", \"hashcode\": \"" + kA +
                           "\"}], \"metadata\": {\"tool_version\": \"v0.1\"}}");
  const Report none = Parse("{\"build\": null, \"metadata\": {\"tool_version\": \"v0.1\"}}");
  struct Case {
    const Report* report;
    SbomSubject subject;
    std::string component;  // metadata.component's members
    std::string name;       // of the report's one component
  };
  const auto members = [](const std::string& name, const std::string& type,
                          const std::string& version) {
    return "      \"name\": \"" + name + "\",\n      \"type\": \"" + type + "\"" +
           (version.empty() ? "" : ",\n      \"version\": \"" + version + "\"") + "\n    }";
  };
  const std::vector<Case> cases = {
      {&tree, {"platform", "", ""}, members("platform", "application", ""), "bin/tool"},
      {&tree, {"platform", "13.0_r1", "firmware"}, members("platform", "firmware", "13.0_r1"),
       "bin/tool"},
      // A scan of one file: its component is named after it, not ".".
      {&one, {"libssl.so.3", "3.0.15", ""}, members("libssl.so.3", "file", "3.0.15"),
       "libssl.so.3"},
      {&one, {"libssl3", "", "library"}, members("libssl3", "library", ""), "libssl3"},
      {&none, {"empty <tree>", "", ""}, members("empty \\u003ctree\\u003e", "application", ""),
       ""},
  };
  std::vector<std::string> serials;
  for (const Case& c : cases) {
    SbomOptions options;
    options.tool_version = "9.8.7";
    options.subject = c.subject;
    std::string out, err;
    ASSERT_TRUE(MakeSbom(*c.report, options, &out, &err)) << err;
    const std::string components =
        c.name.empty() ? "[]" : "[\n" + SbomComponent(c.name, kA) + "\n  ]";
    EXPECT_EQ(out, Document(components, "", Serial(*c.report, c.subject), c.component))
        << c.subject.name;
    serials.push_back(Serial(*c.report, c.subject));
  }
  // Each subject is another document, with a serial number of its own.
  serials.push_back(Serial(tree));
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(std::adjacent_find(serials.begin(), serials.end()), serials.end());
  // Without a subject a scan of one file stays ".".
  SbomOptions options;
  options.tool_version = "9.8.7";
  std::string out, err;
  ASSERT_TRUE(MakeSbom(one, options, &out, &err)) << err;
  EXPECT_EQ(out, Document("[\n" + SbomComponent(".", kA) + "\n  ]", "", Serial(one)));
}

// A detailed report's entry of `path` and `id`.
std::string Entry(const std::string& path, const std::string& id) {
  return "{\"created_time\": \"\", \"file_path\": \"" + path + "\", \"hashcode\": \"" + id +
         "\"}";
}

// The package URLs of SmallRootDb's owners as JSON writes them, '&' as
// \u0026.
const std::string kGxxPurl =
    "pkg:deb/debian/g%2B%2B@4:12.2.0-3?arch=amd64\\u0026distro=debian-12";
const std::string kFooPurl = "pkg:deb/debian/libfoo1@1:2.3%2Bb1?arch=amd64\\u0026distro=debian-12";

std::string PackageComponent(const std::string& ref, const std::string& name,
                             const std::string& purl, const std::string& version) {
  return "    {\n"
         "      \"bom-ref\": \"" + ref + "\",\n"
         "      \"name\": \"" + name + "\",\n"
         "      \"purl\": \"" + purl + "\",\n"
         "      \"type\": \"library\",\n"
         "      \"version\": \"" + version + "\"\n"
         "    }";
}

std::string Dependency(const std::string& ref, const std::vector<std::string>& files) {
  std::string out = "    {\n      \"dependsOn\": [\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out += "        \"" + files[i] + "\"" + (i + 1 < files.size() ? ",\n" : "\n");
  }
  return out + "      ],\n      \"ref\": \"" + ref + "\"\n    }";
}

// One file owned by two packages, one by one and one by none, scanned at
// /usr: a component for each owner after the files, sorted by name, and
// the files each one owns as its dependencies.
TEST(SbomTest, PackagesThatOwnFilesAreComponentsThatDependOnThem) {
  const std::unique_ptr<PackageDb> db = SmallRootDb();
  const Report r = Parse("{\"build\": [" + Entry("bin/shared", kA) + ", " +
                         Entry("lib/libfoo.so.1", kB) + ", " + Entry("local/bin/mine", kA) +
                         "], \"metadata\": {\"tool_version\": \"v0.1\"}}");
  Placed placed;
  std::string out, err;
  ASSERT_TRUE(PlaceReport(r, *db, "/usr", &placed, &err)) << err;
  SbomOptions options;
  options.tool_version = "9.8.7";
  options.db = db.get();
  options.placed = &placed;
  options.os = OsRelease{"debian", "12"};
  ASSERT_TRUE(MakeSbom(r, options, &out, &err)) << err;
  const std::string components =
      "[\n" + SbomComponent("bin/shared", kA) + ",\n" + SbomComponent("lib/libfoo.so.1", kB) +
      ",\n" + SbomComponent("local/bin/mine", kA) + ",\n" +
      PackageComponent(kGxxPurl, "g++", kGxxPurl, "4:12.2.0-3") + ",\n" +
      PackageComponent(kFooPurl, "libfoo1", kFooPurl, "1:2.3+b1") + "\n  ]";
  const std::string dependencies = "[\n" + Dependency(kGxxPurl, {"bin/shared"}) + ",\n" +
                                   Dependency(kFooPurl, {"bin/shared", "lib/libfoo.so.1"}) +
                                   "\n  ]";
  const std::string serial = Serial(r, std::nullopt, OwningPackages(*db, placed, options.os));
  EXPECT_EQ(out, Document(components, "", serial, "", dependencies));
  EXPECT_NE(serial, Serial(r));

  // Where no package owns a file, the document is the one without a root.
  const Report mine = Parse("{\"build\": [" + Entry("local/bin/mine", kA) +
                            "], \"metadata\": {\"tool_version\": \"v0.1\"}}");
  ASSERT_TRUE(PlaceReport(mine, *db, "/usr", &placed, &err)) << err;
  ASSERT_TRUE(MakeSbom(mine, options, &out, &err)) << err;
  EXPECT_EQ(out, Document("[\n" + SbomComponent("local/bin/mine", kA) + "\n  ]", "", Serial(mine)));
}

// The packages of one name, version and architecture are one, and the
// architectures of a package apart, after one another.
TEST(SbomTest, OwningPackagesAreSortedAndOneForEachPackageUrl) {
  const auto paragraph = [](const std::string& name, const std::string& arch,
                            const std::string& more) {
    return "Package: " + name + "\nStatus: install ok installed\nArchitecture: " + arch +
           "\nVersion: 1\n" + more + "\n";
  };
  // "xx" and "xx:amd64" are the info names of one package, which only a
  // damaged database lists twice.
  const std::unique_ptr<PackageDb> db =
      DbOf(paragraph("zz", "amd64", "") + paragraph("xx", "i386", "Multi-Arch: same\n") +
               paragraph("xx", "amd64", "") + paragraph("xx", "amd64", "Multi-Arch: same\n"),
           {{"zz", "/.\n/a\n"},
            {"xx:i386", "/.\n/b\n/c\n"},
            {"xx", "/.\n/c\n"},
            {"xx:amd64", "/.\n/a\n/c\n"}});
  const Report r = Detailed({{"c", '1'}, {"a", '2'}, {"b", '3'}});
  Placed placed;
  std::string err;
  ASSERT_TRUE(PlaceReport(r, *db, "/", &placed, &err)) << err;
  std::vector<std::string> got;
  for (const SbomPackage& p : OwningPackages(*db, placed, OsRelease{})) {
    got.push_back(p.purl + " " + ::testing::PrintToString(p.files));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"pkg:deb/debian/xx@1?arch=amd64 { 0, 1 }",
                                           "pkg:deb/debian/xx@1?arch=i386 { 0, 2 }",
                                           "pkg:deb/debian/zz@1?arch=amd64 { 1 }"}));
}

// A file may have any path, that of a package URL too; bom-refs stay
// unique.
TEST(SbomTest, APackageWhoseUrlIsAFilesRefTakesAnother) {
  std::vector<SbomPackage> packages(2);
  packages[0].purl = "pkg:deb/debian/a@1?arch=all";
  packages[1].purl = "pkg:deb/debian/b@1?arch=all";
  EXPECT_EQ(PackageRefs(packages, {"x", "pkg:deb/debian/b@1?arch=all"}),
            (std::vector<std::string>{"pkg:deb/debian/a@1?arch=all",
                                      "pkg:deb/debian/b@1?arch=all#2"}));
  EXPECT_EQ(PackageRefs(packages, {"pkg:deb/debian/a@1?arch=all#2", "pkg:deb/debian/a@1?arch=all"}),
            (std::vector<std::string>{"pkg:deb/debian/a@1?arch=all#3",
                                      "pkg:deb/debian/b@1?arch=all"}));
}

// The serial number's name is what the document says of the report: not
// its layout nor the entries' times, which are local times and change with
// the zone of the scan.
TEST(SbomTest, SerialNameIsWhatTheDocumentSays) {
  const auto report = [](const std::string& build, const std::string& version) {
    return Parse("{\"build\": " + build + ", \"metadata\": {\"tool_version\": \"" + version +
                 "\"}}");
  };
  const auto entry = [](const std::string& time, const std::string& path, const std::string& id) {
    return "{\"created_time\": \"" + time + "\", \"file_path\": \"" + path +
           "\", \"hashcode\": \"" + id + "\"}";
  };
  const std::string a = entry("2024-05-01 09:30:00", "lib/a.so", kA);
  const std::string b = entry("2024-05-01 09:30:00", "b", kB);
  const auto le8 = [](uint64_t n) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
    return out;
  };
  const auto bytes = [](const std::string& hex) {
    base::BlobId id;
    EXPECT_TRUE(base::BlobIdFromHex(hex, &id));
    return std::string(id.begin(), id.end());
  };
  EXPECT_EQ(SerialName(report("[" + a + ", " + b + "]", "v0.1"), std::nullopt, {}),
            le8(4) + "v0.1" + le8(2) + bytes(kA) + le8(8) + "lib/a.so" + bytes(kB) + le8(1) + "b");
  EXPECT_EQ(SerialName(report("null", "v0.1"), SbomSubject{"n", "", "library"}, {}),
            le8(4) + "v0.1" + le8(0) + le8(7) + "library" + le8(1) + "n" + le8(0));
  // The packages after the subject, each with the entries it owns.
  std::vector<SbomPackage> packages(2);
  packages[0].purl = "pkg:deb/debian/p@1?arch=all";
  packages[0].files = {0, 1};
  packages[1].purl = "q";
  packages[1].files = {1};
  EXPECT_EQ(SerialName(report("[" + a + ", " + b + "]", "v0.1"), SbomSubject{"n", "", "library"},
                       packages),
            le8(4) + "v0.1" + le8(2) + bytes(kA) + le8(8) + "lib/a.so" + bytes(kB) + le8(1) +
                "b" + le8(7) + "library" + le8(1) + "n" + le8(0) + le8(2) + le8(27) +
                "pkg:deb/debian/p@1?arch=all" + le8(2) + le8(0) + le8(1) + le8(1) + "q" + le8(1) +
                le8(1));
  // Other owners of the same files give another name.
  packages[1].files = {0};
  const std::string other_owners =
      SerialName(report("[" + a + ", " + b + "]", "v0.1"), std::nullopt, packages);
  packages[1].files = {1};
  EXPECT_NE(SerialName(report("[" + a + ", " + b + "]", "v0.1"), std::nullopt, packages),
            other_owners);

  const std::string serial = Serial(report("[" + a + ", " + b + "]", "v0.1"));
  // The same: other times, another layout, members it does not know.
  for (const std::string& same :
       {"[" + entry("2024-05-01 22:15:00", "lib/a.so", kA) + ", " +
            entry("1999-12-31 23:59:59", "b", kB) + "]",
        "[\n" + a + ",\n\n" + b + "\n]",
        "[{\"hashcode\": \"" + kA + "\", \"mode\": 1, \"file_path\": \"lib/a.so\", "
            "\"created_time\": \"\"}, " + b + "]"}) {
    EXPECT_EQ(Serial(report(same, "v0.1")), serial) << same;
  }
  // With digests it says more, and each of them is in its name.
  const std::string digests = "[" + kAbcEntry + ", " + kEmptyEntry + "]";
  const std::string with_digests = Serial(report(digests, "v0.1"));
  EXPECT_NE(with_digests, Serial(report(
      "[" + entry("", "bin/abc", "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f") + ", " +
          entry("", "lib/empty.so", "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391") + "]",
      "v0.1")));
  for (const std::string_view digest :
       {"c1cf6e465077930e88dc5136641d402f72a229ddd996f627d60e9639eaba35a6",
        "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}) {
    std::string changed = digests;
    const size_t at = changed.find(digest);
    changed[at] = changed[at] == '0' ? '1' : '0';
    EXPECT_NE(Serial(report(changed, "v0.1")), with_digests) << digest;
  }
  std::string resized = digests;
  resized.replace(resized.find("\"size\": 3"), 9, "\"size\": 4");
  EXPECT_NE(Serial(report(resized, "v0.1")), with_digests);
  // Another: a path, an id, the order, an entry more or less, the version.
  for (const std::string& other :
       {"[" + entry("", "lib/b.so", kA) + ", " + b + "]",
        "[" + entry("", "lib/a.so", kB) + ", " + b + "]", "[" + b + ", " + a + "]", "[" + a + "]",
        "[" + a + ", " + b + ", " + b + "]"}) {
    EXPECT_NE(Serial(report(other, "v0.1")), serial) << other;
  }
  EXPECT_NE(Serial(report("[" + a + ", " + b + "]", "v0.2")), serial);
  EXPECT_EQ(Serial(report("null", "v0.1")), Serial(report("[]", "v0.1")));
}

}  // namespace
}  // namespace tessary::report_tool
