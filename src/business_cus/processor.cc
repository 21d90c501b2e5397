#include "business_cus/processor.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>
#include <vector>

#include "base/fatal.h"
#include "base/output.h"
#include "business_cus/fs.h"
#include "base/path.h"

namespace tessary::business_cus {
namespace {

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

// Formats modification times, keeping the last one: files listed together
// often share theirs, and the local time is slow to work out.
class TimeFormatter {
 public:
  const std::string& Format(int64_t seconds) {
    if (!valid_ || seconds != last_) {
      text_ = FormatTime(seconds);
      last_ = seconds;
      valid_ = true;
    }
    return text_;
  }

 private:
  bool valid_ = false;
  int64_t last_ = 0;
  std::string text_;
};

// Makes the report entry of the `i`-th selected file.
void MakeEntry(const Processor& p, const SelectedList& found, size_t i, TimeFormatter* times,
               Entry* e) {
  HexDigest(found.digest(i), &e->hashcode);
  if (p.Brief) return;
  if (!base::Rel(p.Path, found.path(i), &e->file_path)) e->file_path.clear();
  e->created_time = times->Format(found.mtime(i));
}

// The selected files, in list order, as the report lists them: in brief
// mode repeated fingerprints are dropped and the first in list order stays.
SelectedList Scanned(const Processor& p, SelectedList found) {
  if (p.Brief) found.KeepFirstOfEachDigest();
  return found;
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
  const SelectedList found = Scanned(*this, ScanList(list, walked, OptionsOf(*this)));
  ReportDocument doc;
  doc.brief = Brief;
  doc.tool_version = Config->ToolVersion;
  if (found.empty()) return doc;
  std::vector<Entry>& entries = doc.build.emplace(found.size());
  TimeFormatter times;
  for (size_t i = 0; i < found.size(); ++i) MakeEntry(*this, found, i, &times, &entries[i]);
  return doc;
}

bool Processor::saveFile(const ReportDocument& doc, std::string* err) const {
  return WriteReportFile(ReportPath(OutPath, Config->OutFileName), EncodeReport(doc), err);
}

void Processor::Process() const {
  std::string type;
  std::string err;
  if (!GetPathType(Path, &type, &err)) base::Abort(err);
  SelectedList found;
  if (type == "dir") {
    found = ScanTree(Path, OptionsOf(*this));
  } else {
    PathList one;
    one.push_back(Path);
    found = ScanList(one, false, OptionsOf(*this));
  }
  found = Scanned(*this, std::move(found));
  // The report is written straight from the compact list, a piece at a
  // time, so that a long one is never held whole as entries or as text.
  const auto produce = [&](const TextSink& sink) {
    TimeFormatter times;
    EncodeReport(
        Brief, found.size(), [&](size_t i, Entry* e) { MakeEntry(*this, found, i, &times, e); },
        Config->ToolVersion, sink);
  };
  if (!WriteReportFile(ReportPath(OutPath, Config->OutFileName), produce, &err)) {
    base::Abort(err);
  }
}

}  // namespace tessary::business_cus
