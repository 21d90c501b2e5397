// tessary-report: compares tessary reports, exports them as CycloneDX or
// SPDX, checks them against allow files and names the packages of their
// binaries.
// Reads the command line, the reports, allow files and package database,
// and writes the result; the work is in the pure functions of diff.h,
// sbom.h, spdx.h, check.h and packages.h.

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "base/fatal.h"
#include "base/fd_write.h"
#include "base/os_error.h"
#include "report_tool/allow_list.h"
#include "report_tool/args.h"
#include "report_tool/check.h"
#include "report_tool/diff.h"
#include "report_tool/diff_json.h"
#include "report_tool/diff_note.h"
#include "report_tool/diff_stat.h"
#include "report_tool/diff_text.h"
#include "report_tool/dpkg_db.h"
#include "report_tool/dpkg_root.h"
#include "report_tool/package_place.h"
#include "report_tool/packages.h"
#include "report_tool/report_reader.h"
#include "report_tool/sarif.h"
#include "report_tool/sbom.h"
#include "report_tool/spdx.h"

namespace tessary::report_tool {
namespace {

// The commands below return 0 when there is nothing to report, 1 for differences or unexpected
// entries, and this when the work could not be done.
constexpr int kTrouble = 2;

// Returns the status so that a caller can report and leave in one statement. A failed write to
// standard error is ignored, as there is nowhere left to tell of it.
int Trouble(const std::string& text) {
  base::WriteAll(STDERR_FILENO, "tessary-report: " + text + "\n");
  return kTrouble;
}

// Writes the result; trouble when standard output cannot take it.
int Emit(const std::string& text, int status) {
  // WriteAll gives 0 or an error number. A failure replaces `status`, so that a cut-off result
  // does not pass for a complete one.
  if (const int e = base::WriteAll(STDOUT_FILENO, text)) {
    return Trouble(base::OsError("write", "standard output", e));
  }
  return status;
}

int RunDiff(const Command& c) {
  std::string err;
  // Declared here because `d` below holds views into both until it has been formatted.
  Report old_report, new_report;
  if (!ReadReport(c.paths[0], &old_report, &err)) return Trouble(err);
  if (!ReadReport(c.paths[1], &new_report, &err)) return Trouble(err);
  if (const std::string note =
          IdsOnlyNote(old_report, new_report, c.paths[0], c.paths[1], !c.maps.empty());
      !note.empty()) {
    // Only a remark: it goes to standard error, apart from the result, and leaves the exit status
    // alone.
    base::WriteAll(STDERR_FILENO, "tessary-report: " + note + "\n");
  }
  const DiffResult d = Diff(old_report, new_report, DiffOptions{c.maps});
  const std::string out = c.stat ? (c.json ? FormatStatJson(d) : FormatStat(d))
                                 : (c.json ? FormatJson(d) : FormatText(d, c.long_ids));
  return Emit(out, d.empty() ? 0 : 1);
}

int RunSbom(const Command& c) {
  SbomOptions options;
  options.tool_version = TESSARY_VERSION;
  // An SPDX document always says when it was made.
  const bool spdx = c.format == "spdx";
  if (c.timestamp || spdx) {
    time_t t = ::time(nullptr);
    // Reproducible builds set this to fix the time a result claims.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr) {
      if (!ParseEpoch(epoch, &t)) {
        return Trouble("SOURCE_DATE_EPOCH=" + std::string(epoch) +
                       " is not a whole number of seconds");
      }
      if (t > kLastTimestamp) {
        return Trouble("SOURCE_DATE_EPOCH=" + std::string(epoch) +
                       " is after 9999-12-31T23:59:59Z, the last time a timestamp can hold");
      }
    }
    options.timestamp = t;
  }
  if (!c.name.empty()) options.subject = SbomSubject{c.name, c.version, c.type};
  std::string err;
  Report report;
  if (!ReadReport(c.paths[0], &report, &err)) return Trouble(err);
  // Written as it is made; the first failed write ends the output.
  int write_error = 0;
  const auto sink = [&write_error](std::string_view piece) {
    if (write_error == 0) write_error = base::WriteAll(STDOUT_FILENO, piece);
  };
  if (spdx) {
    if (!MakeSpdx(report, options, *options.timestamp, sink, &err)) {
      return Trouble(c.paths[0] + ": " + err);
    }
  } else if (!MakeSbom(report, options, sink, &err)) {
    return Trouble(c.paths[0] + ": " + err);
  }
  if (write_error != 0) return Trouble(base::OsError("write", "standard output", write_error));
  return 0;
}

int RunCheck(const Command& c) {
  std::string err;
  AllowList allow;
  try {
    for (const std::string& file : c.allow) {
      if (!ReadAllowList(file, &allow, &err)) return Trouble(err);
    }
  } catch (const std::bad_alloc&) {
    // Within its bound an allow file of many short patterns still takes
    // far more memory than its text.
    return Trouble("out of memory: the allow files are too large for this machine");
  }
  Report report;
  if (!ReadReport(c.paths[0], &report, &err)) return Trouble(err);
  const bool sarif = c.format == "sarif";
  if (const std::string why = WhyNotChecked(report, c.paths[0], allow, sarif); !why.empty()) {
    return Trouble(why);
  }
  if (report.kind == Report::Kind::kBrief && !allow.patterns.empty()) {
    base::WriteAll(STDERR_FILENO, "tessary-report: " + c.paths[0] +
                                      " is a brief report, without paths: only ids are checked\n");
  }
  const CheckResult found = CheckReport(report, allow);
  const int status = found.unexpected.empty() ? 0 : 1;
  if (!sarif) return Emit(FormatCheckText(report, found.unexpected), status);
  if (const std::string note = SarifCutNote(found); !note.empty()) {
    base::WriteAll(STDERR_FILENO, "tessary-report: " + note + "\n");
  }
  int write_error = 0;
  const auto sink = [&write_error](std::string_view piece) {
    if (write_error == 0) write_error = base::WriteAll(STDOUT_FILENO, piece);
  };
  if (!WriteSarif(report, found, allow.reasons, {TESSARY_VERSION, c.category, c.uri_prefix},
                  sink, &err)) {
    return Trouble(err);
  }
  if (write_error != 0) return Trouble(base::OsError("write", "standard output", write_error));
  return status;
}

int RunPackages(const Command& c) {
  const PackagesQuery q = c.unowned   ? PackagesQuery::kUnowned
                          : c.changed ? PackagesQuery::kChanged
                                      : PackagesQuery::kOwners;
  std::string err;
  Report report;
  if (!ReadReport(c.paths[0], &report, &err)) return Trouble(err);
  if (const std::string why = WhyNotAnswered(report, c.paths[0], q); !why.empty()) {
    return Trouble(why);
  }
  std::unique_ptr<PackageDb> db;
  OsRelease os;
  Skips skips;
  if (!ReadRootDb(c.root, &db, &os, &skips, &err)) return Trouble(err);
  for (const std::string& skip : skips) {
    base::WriteAll(STDERR_FILENO, "tessary-report: skipped: " + skip + "\n");
  }
  Placed placed;
  if (!PlaceReport(report, *db, c.under, &placed, &err)) return Trouble(err);
  const PackagesAnswer answer = AnswerPackages(report, *db, placed, q, c.json);
  for (const std::string& note : answer.notes) {
    base::WriteAll(STDERR_FILENO, "tessary-report: " + note + "\n");
  }
  return Emit(answer.out, answer.status);
}

int Run(const Command& c) {
  switch (c.kind) {
    case Command::Kind::kDiff: return RunDiff(c);
    case Command::Kind::kSbom: return RunSbom(c);
    case Command::Kind::kCheck: return RunCheck(c);
    case Command::Kind::kPackages: return RunPackages(c);
  }
  return kTrouble;
}

}  // namespace
}  // namespace tessary::report_tool

int main(int argc, char** argv) {
  using namespace tessary::report_tool;
  // Whatever escapes is trouble like any other, not a crash.
  tessary::base::EndUncaughtExceptionsWith("tessary-report: ");
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedArgs p = ParseArgs(args, TESSARY_VERSION);
  if (!p.run) {
    tessary::base::WriteAll(STDOUT_FILENO, p.out);
    tessary::base::WriteAll(STDERR_FILENO, p.err);
    return p.status;
  }
  try {
    return Run(p.command);
  } catch (const std::bad_alloc&) {
    // A report is held in memory whole; one too large for this machine is
    // trouble like any other.
    return Trouble("out of memory: the reports are too large for this machine");
  }
}
