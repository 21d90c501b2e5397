// The command line: the run options and -version, their syntax, and the
// exact texts written when the run does not go on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"

namespace tessary::cli {


/// What parsing the arguments decided.
struct ArgsResult {
  /// True when the options are usable and the run goes on.
  bool ok = false;
  /// The parsed options; meaningful only when `ok`.
  RunOptions options;
  /// When not empty, a message to log (with the log prefix) before `err_text`.
  std::string log_message;
  /// Text to write to standard output, byte for byte, before exiting: the
  /// version line after a version request.
  std::string out_text;
  /// Text to write to standard error, byte for byte, before exiting.
  std::string err_text;
  /// The process's exit status when not `ok`: 0 after a help or version
  /// request, 1 for a missing path, 2 for a bad option.
  int exit_status = 0;
  /// The arguments after the options, which are not read: parsing stops at
  /// the first that is not an option, or after "--".
  std::vector<std::string> unread;
};

/// Parses `args` (the arguments after the program name). `argv0` is the
/// program name exactly as it was invoked, used by the usage text. Pure: no
/// output, no exit.
ArgsResult ParseArgList(std::string_view argv0, const std::vector<std::string>& args);

/// The log line that names `unread` (ArgsResult::unread), each as
/// strconv.Quote writes it: `arguments not read: "false" "-out_path" "X"`.
std::string UnreadLine(const std::vector<std::string>& unread);

/// "Usage of ARGV0:\n" followed by the defaults listing.
std::string UsageText(std::string_view argv0);

/// One entry per option, sorted by name, as the usage text shows them.
std::string DefaultsListing();

/// The four lines that echo the options on standard output, one for
/// -digests and one for -archives when they are true, one for each archive
/// limit that is not its default, one for -cache when it is given, and one
/// for each -exclude pattern; the paths and patterns are escaped for a
/// terminal (EscapeForTerminal).
std::string EchoLines(const RunOptions& options);

}  // namespace tessary::cli
