// One scan: list the files of the scan path, fingerprint the binaries among
// them, write the report.
#pragma once

#include <cstdint>
#include <string>

#include "business_cus/progress.h"
#include "business_cus/report.h"
#include "business_cus/scan.h"
#include "business_cus/walk.h"
#include "config/config.h"

namespace tessary::business_cus {

class Processor {
 public:
  std::string Path;     // the scan path as typed: a file or a directory
  std::string OutPath;  // the output directory; empty for the current one
  int64_t Jobs = 0;     // at most this many files at work at once
  bool Brief = true;    // entries are bare fingerprints
  const config::Config* Config = nullptr;
  ScanCounters* Counters = nullptr;  // optional: kept up to date during the scan

  /// Lists, fingerprints and writes the report, listing and fingerprinting
  /// at the same time. Every failure aborts the run.
  void Process() const;

  /// The candidate files: `path` alone when it is not a directory, else the
  /// walk's list (`*walked` true). Returns false with the error; a walk error
  /// has then been echoed on standard output as "Error:  ERROR".
  bool getFiles(const std::string& path, PathList* list, bool* walked, std::string* err) const;

  /// Selects and fingerprints the listed files with a pool of workers and
  /// builds the report document, entries in list order. Files found by a
  /// walk are opened without following a link. A read or status error
  /// inside a worker aborts the run.
  ReportDocument getBinaryData(const PathList& list, bool walked) const;

  /// Encodes `doc` and writes it to the report file. Returns false with the
  /// error.
  bool saveFile(const ReportDocument& doc, std::string* err) const;
};

}  // namespace tessary::business_cus
