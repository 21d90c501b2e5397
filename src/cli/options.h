// The options of one run, as the command line gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::cli {

struct RunOptions {
  std::string Path;     // the scan path as typed: a file or a directory
  std::string OutPath;  // the output directory; empty for the current one
  int64_t Jobs = 8000;  // at most this many files at work at once
  bool Brief = true;    // entries are bare fingerprints
  std::string Cache = {};  // the scan cache file; empty for none
  std::vector<std::string> Exclude = {};  // what the walk leaves out (base::Glob)
  bool Digests = false;  // detailed entries carry the file's digests and size too
  bool Archives = false;  // the members of archives are entries too
  // How far archives are followed: how many deep, and how far one of the
  // tree may expand, over its own size and in all.
  int64_t ArchiveDepth = 8;
  int64_t ArchiveRatio = 1000;
  int64_t ArchiveBytes = int64_t{64} << 30;

  bool operator==(const RunOptions&) const = default;
};

}  // namespace tessary::cli
