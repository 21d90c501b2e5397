// Reports made in memory for the tests of tessary-report, with ids of one
// repeated digit that are easy to tell apart in expectations.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

}  // namespace tessary::report_tool
