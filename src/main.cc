// tessary: takes stock of the binary files under a scan path and writes
// their git blob ids to a JSON report.

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/fatal.h"
#include "base/log.h"
#include "base/output.h"
#include "base/progress_display.h"
#include "base/terminal_escape.h"
#include "base/trusted_path.h"
#include "business_cus/output_dir.h"
#include "business_cus/processor.h"
#include "business_cus/scan_counters.h"
#include "cli/args.h"
#include "config/config.h"

namespace {

using tessary::cli::RunOptions;

// Reads the options and echoes them; ends the process when they cannot be
// used.
RunOptions parseArgs(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tessary::cli::ArgsResult r = tessary::cli::ParseArgList(argc > 0 ? argv[0] : "", args);
  // Said at once: what was meant as an option may be among them.
  if (!r.unread.empty()) tessary::base::Log(tessary::cli::UnreadLine(r.unread));
  if (!r.ok) {
    if (!r.log_message.empty()) tessary::base::Log(r.log_message);
    tessary::base::WriteStdout(r.out_text);
    tessary::base::WriteStderr(r.err_text);
    std::exit(r.exit_status);
  }
  tessary::base::WriteStdout(tessary::cli::EchoLines(r.options));
  return r.options;
}

// Ends the run when another user could turn `dir`, where `what` is to be
// written, elsewhere (base::TrustedDirectory).
void refuseUntrusted(const std::string& what, const std::string& dir) {
  if (std::string why; !tessary::base::TrustedDirectory(dir, &why)) {
    tessary::base::Abort("refused " + what + ": " + why);
  }
}

// The directory that holds the file `path`, as the kernel takes it: all of
// it before its last slash.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessary;
  base::InstallFatalHandlers();
  base::Log("tessary start.");
  const RunOptions opts = parseArgs(argc, argv);
  // A brief report has nowhere to put them.
  if (opts.Digests && opts.Brief) {
    base::Abort("-digests needs the detailed report: give -brief=false too");
  }

  // Run as root in a tree that others own, a link or a directory of theirs
  // on the way would let them choose where the report and the cache go. The
  // output directory is looked at again once made: a directory of theirs may
  // have taken the place of one that was missing.
  const std::string out_what =
      opts.OutPath.empty() ? "the current directory for the report" : "out_path " + opts.OutPath;
  refuseUntrusted(out_what, opts.OutPath.empty() ? "." : opts.OutPath);
  if (!opts.Cache.empty()) refuseUntrusted("cache " + opts.Cache, directoryOf(opts.Cache));
  std::string err;
  if (!opts.OutPath.empty() && !business_cus::CreateDirIfNotExist(opts.OutPath, &err)) {
    base::Abort(err);
  }
  if (!opts.OutPath.empty()) refuseUntrusted(out_what, opts.OutPath);
  if (opts.Jobs >= 10000) {
    base::Abort("请将jobs数量控制在1w以内. jobs: " + std::to_string(opts.Jobs));
  }
  // Without a slot no file could ever be worked on.
  if (opts.Jobs < 1) base::Abort("jobs数量必须大于0. jobs: " + std::to_string(opts.Jobs));

  config::Config cfg;
  if (!config::LoadConfig(&cfg, &err)) base::Abort(err);
  // On a terminal, a status line shows how far the scan has come; it is
  // erased before any other line reaches standard error.
  business_cus::ScanCounters counters;
  std::optional<base::ProgressDisplay> display;
  if (::isatty(STDERR_FILENO)) {
    display.emplace([&counters](double seconds) { return ProgressText(counters, seconds); });
  }
  const business_cus::Processor processor{opts, &cfg, display ? &counters : nullptr};
  business_cus::ScanError failure;
  if (!processor.Process(&failure)) {
    if (display) display->Stop();
    // A walk error is echoed on standard output as well.
    if (failure.walk) base::WriteStdout("Error:  " + base::EscapeForTerminal(failure.text) + "\n");
    base::Abort(failure.text);
  }
  if (display) {
    display->Stop();
    // The status line's figures, kept on the terminal as one last line.
    base::Log(business_cus::SummaryText(counters, display->Seconds()));
  }
  base::Log("tessary successful.");
  return 0;
}
