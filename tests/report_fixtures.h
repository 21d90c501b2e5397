// Reports made in memory for the tests of tessary-report, with ids of one
// repeated digit that are easy to tell apart in expectations.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "report_tool/dpkg_db.h"
#include "report_tool/report.h"

namespace tessary::report_tool {

/// The id of 40 times the digit `c`.
inline std::string H(char c) { return std::string(40, c); }

/// A detailed report of (path, id digit) entries; empty when there are none.
inline Report Detailed(const std::vector<std::pair<std::string, char>>& entries) {
  Report r;
  r.kind = entries.empty() ? Report::Kind::kEmpty : Report::Kind::kDetailed;
  for (const auto& [path, id] : entries) {
    base::BlobId parsed;
    EXPECT_TRUE(base::BlobIdFromHex(H(id), &parsed));
    r.ids.push_back(parsed);
    r.paths += path;
    r.path_ends.push_back(r.paths.size());
  }
  return r;
}

/// A brief report of the ids of `ids`' digits.
inline Report Brief(const std::string& ids) {
  Report r;
  r.kind = ids.empty() ? Report::Kind::kEmpty : Report::Kind::kBrief;
  for (const char c : ids) {
    base::BlobId parsed;
    EXPECT_TRUE(base::BlobIdFromHex(H(c), &parsed));
    r.ids.push_back(parsed);
  }
  return r;
}

/// A report entry with digests of the content "abc", and one of the empty
/// file, at `path`.
inline std::string AbcEntry(const std::string& path) {
  return R"({"created_time": "", "file_path": ")" + path + R"(", )"
         R"("gitoid_sha256": "c1cf6e465077930e88dc5136641d402f72a229ddd996f627d60e9639eaba35a6", )"
         R"("hashcode": "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f", )"
         R"("md5": "900150983cd24fb0d6963f7d28e17f72", )"
         R"("sha1": "a9993e364706816aba3e25717850c26c9cd0d89d", )"
         R"("sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", )"
         R"("size": 3})";
}
inline std::string EmptyEntry(const std::string& path) {
  return R"({"created_time": "", "file_path": ")" + path + R"(", )"
         R"("gitoid_sha256": "473a0f4c3be8a93681a267e3b1e9a7dcda1185436fe141f7749120a303721813", )"
         R"("hashcode": "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391", )"
         R"("md5": "d41d8cd98f00b204e9800998ecf8427e", )"
         R"("sha1": "da39a3ee5e6b4b0d3255bfef95601890afd80709", )"
         R"("sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", )"
         R"("size": 0})";
}

/// The database of the status file text `status`, each package with the
/// .list text that `lists` gives for its info name (none: "/." alone).
inline std::unique_ptr<PackageDb> DbOf(const std::string& status,
                                       const std::map<std::string, std::string>& lists) {
  std::vector<DebPackage> packages;
  Skips skips;
  std::string err;
  EXPECT_TRUE(ParseStatus(status, &packages, &skips, &err)) << err;
  EXPECT_EQ(skips, Skips{});
  auto db = std::make_unique<PackageDb>(std::vector<Diversion>{}, UsrLinks{});
  for (DebPackage& p : packages) {
    const auto it = lists.find(p.InfoName());
    std::string list_err, sums_err;
    EXPECT_TRUE(db->Add(std::move(p), it == lists.end() ? "/.\n" : it->second, "", &list_err,
                        &sums_err))
        << list_err;
  }
  return db;
}

/// A root where /usr/bin/shared has two owners, g++ and libfoo1 (version
/// "1:2.3+b1", which a package URL writes in part encoded), and
/// /usr/lib/libfoo.so.1 one, libfoo1; a third package owns neither.
inline std::unique_ptr<PackageDb> SmallRootDb() {
  const auto paragraph = [](const std::string& name, const std::string& version) {
    return "Package: " + name + "\nStatus: install ok installed\nArchitecture: amd64\n" +
           "Version: " + version + "\n\n";
  };
  return DbOf(paragraph("libfoo1", "1:2.3+b1") + paragraph("unrelated", "1.0") +
                  paragraph("g++", "4:12.2.0-3"),
              {{"libfoo1", "/.\n/usr\n/usr/bin\n/usr/bin/shared\n/usr/lib\n/usr/lib/libfoo.so.1\n"},
               {"unrelated", "/.\n/usr\n/usr/bin\n/usr/bin/other\n"},
               {"g++", "/.\n/usr\n/usr/bin\n/usr/bin/shared\n"}});
}

}  // namespace tessary::report_tool
