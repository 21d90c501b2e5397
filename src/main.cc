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
#include "business_cus/fs.h"
#include "business_cus/processor.h"
#include "business_cus/progress_display.h"
#include "cli/args.h"
#include "config/config.h"

namespace {

using tessary::cli::Options;

// Reads the options and echoes them; ends the process when they cannot be
// used.
Options parseArgs(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tessary::cli::ArgsResult r = tessary::cli::ParseArgList(argc > 0 ? argv[0] : "", args);
  if (!r.ok) {
    if (!r.log_message.empty()) tessary::base::Log(r.log_message);
    tessary::base::WriteStderr(r.err_text);
    std::exit(r.exit_status);
  }
  tessary::base::WriteStdout(tessary::cli::EchoLines(r.options));
  return r.options;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessary;
  base::Log("tessary start.");
  const Options opts = parseArgs(argc, argv);

  std::string err;
  if (!opts.out_path.empty() && !business_cus::CreateDirIfNotExist(opts.out_path, &err)) {
    base::Abort(err);
  }
  if (opts.jobs >= 10000) {
    base::Abort("请将jobs数量控制在1w以内. jobs: " + std::to_string(opts.jobs));
  }
  // Without a slot no file could ever be worked on.
  if (opts.jobs < 1) base::Abort("jobs数量必须大于0. jobs: " + std::to_string(opts.jobs));

  const config::Config cfg = config::LoadConfig();
  // On a terminal, a status line shows how far the scan has come; it is
  // erased before any other line reaches standard error.
  business_cus::ScanCounters counters;
  std::optional<business_cus::ProgressDisplay> display;
  if (::isatty(STDERR_FILENO)) display.emplace(&counters);
  const business_cus::Processor processor{opts.path, opts.out_path, opts.jobs, opts.brief, &cfg,
                                          display ? &counters : nullptr};
  processor.Process();
  if (display) display->Stop();

  base::Log("tessary successful.");
  return 0;
}
