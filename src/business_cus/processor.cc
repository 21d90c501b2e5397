#include "business_cus/processor.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>
#include <vector>

#include "base/fatal.h"
#include "base/output.h"
#include "business_cus/fs.h"
#include "business_cus/path.h"

namespace tessary::business_cus {
namespace {

struct DigestHash {
  size_t operator()(const Digest& d) const {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);  // SHA-1 output is already uniform
    return h;
  }
};

std::string FormatTime(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

ScanOptions OptionsOf(const Processor& p) {
  return {p.Jobs, !p.Brief, p.Config, p.Counters};
}

// The report document for the selected files, given in list order.
ReportDocument BuildReport(const Processor& p, std::vector<Selected> found) {
  ReportDocument doc;
  doc.brief = p.Brief;
  doc.tool_version = p.Config->ToolVersion;
  if (found.empty()) return doc;
  std::vector<Entry>& entries = doc.build.emplace();
  entries.reserve(found.size());
  if (p.Brief) {
    // Repeated fingerprints are dropped; the first in list order stays.
    std::unordered_set<Digest, DigestHash> seen;
    for (const Selected& x : found) {
      if (seen.insert(x.digest).second) entries.push_back({HexDigest(x.digest), {}, {}});
    }
    return doc;
  }
  for (Selected& x : found) {
    std::string rel;
    if (!Rel(p.Path, x.path, &rel)) rel.clear();
    entries.push_back({HexDigest(x.digest), std::move(rel), FormatTime(x.mtime)});
  }
  return doc;
}

}  // namespace

bool Processor::getFiles(const std::string& path, PathList* list, bool* walked,
                         std::string* err) const {
  std::string type;
  if (!GetPathType(path, &type, err)) return false;
  *walked = type == "dir";
  if (!*walked) {
    list->push_back(path);
    return true;
  }
  IgnoreSet ignore(Config->IgnoreDirs.begin(), Config->IgnoreDirs.end());
  if (!getDirFiles(path, ignore, list, err)) {
    base::WriteStdout("Error:  " + *err + "\n");
    return false;
  }
  return true;
}

ReportDocument Processor::getBinaryData(const PathList& list, bool walked) const {
  return BuildReport(*this, ScanList(list, walked, OptionsOf(*this)));
}

bool Processor::saveFile(const ReportDocument& doc, std::string* err) const {
  return WriteReportFile(ReportPath(OutPath, Config->OutFileName), EncodeReport(doc), err);
}

void Processor::Process() const {
  std::string type;
  std::string err;
  if (!GetPathType(Path, &type, &err)) base::Abort(err);
  std::vector<Selected> found;
  if (type == "dir") {
    found = ScanTree(Path, OptionsOf(*this));
  } else {
    PathList one;
    one.push_back(Path);
    found = ScanList(one, false, OptionsOf(*this));
  }
  ReportDocument doc = BuildReport(*this, std::move(found));
  if (!saveFile(doc, &err)) base::Abort(err);
}

}  // namespace tessary::business_cus
