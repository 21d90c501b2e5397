// Listing a scan path two ways: with the scanner's own walk and scheduler,
// and with a plain serial walk in order that the scanner's is checked
// against.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "business_cus/processor.h"
#include "test_util.h"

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
bool ReferenceWalk(const std::string& root, const std::set<std::string>& ignore,
                   std::vector<std::string>* out, std::string* err);

/// Keeps what is written to it.
class StringSink : public base::ByteSink {
 public:
  bool Write(std::string_view bytes, std::string*) override {
    text.append(bytes);
    ++pieces;
    return true;
  }
  std::string text;
  int pieces = 0;
};

/// The report text that writing `doc` gives, written in memory, its
/// temporary files in `spill_dir`; the skipped files go to doc->skipped. A
/// failure goes to `*err`, or fails the test when `err` is null.
std::string WrittenReport(business_cus::ReportDocument* doc, business_cus::ScanError* err = nullptr,
                          const std::string& spill_dir = "");

/// The entries of the report text `text`, which must parse as a report; a
/// brief one has the id alone.
std::vector<ReportEntry> ReportEntries(const std::string& text);

}  // namespace tessary::testing
