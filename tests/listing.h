// Listing a scan path two ways: with the scanner's own walk and scheduler,
// and with a plain serial walk in order that the scanner's is checked
// against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business_cus/processor.h"

namespace tessary::testing {

/// The paths that `p` lists for `path` (getFiles, then the scheduler's jobs
/// run by `workers` threads that only note each listed file), in list order.
/// A failure of the listing goes to `*err`, or fails the test when `err` is
/// null.
std::vector<std::string> ListedPaths(const business_cus::Processor& p, const std::string& path,
                                     int64_t workers, business_cus::ScanError* err = nullptr);

/// The files under `root` by a serial, depth-first walk in byte order of
/// names: what the scanner must list. Returns false with the error that
/// would end the walk ("lstat ROOT: ...", "open DIR: ...").
bool ReferenceWalk(const std::string& root, const business_cus::IgnoreSet& ignore,
                   std::vector<std::string>* out, std::string* err);

}  // namespace tessary::testing
