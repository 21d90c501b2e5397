// The command line of tessary-report, parsed without side effects.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "report_tool/path_map.h"

namespace tessary::report_tool {

/// What the command line asks for.
struct Command {
  enum class Kind { kDiff, kSbom, kCheck, kPackages };
  Kind kind = Kind::kDiff;
  bool json = false;       // diff and packages --json
  bool stat = false;       // diff --stat
  bool long_ids = false;   // diff -l, --long
  std::vector<PathMap> maps;  // diff --map OLD=NEW, in the order given
  bool timestamp = false;  // sbom --timestamp
  std::string name;          // sbom --name: none when empty
  std::string version;       // sbom --version
  std::string type;          // sbom --type
  std::vector<std::string> allow;  // check --allow, each in order
  std::string format;              // check --format: text when empty; sbom --format: cyclonedx
  std::string category;            // check --category: none when empty
  std::string uri_prefix;          // check --uri-prefix, no '/' at its end: none when empty
  std::string root = "/";          // packages --root
  std::string under = "/";         // packages --under
  bool unowned = false;            // packages --unowned
  bool changed = false;            // packages --changed
  /// diff: OLD and NEW; the others: REPORT.
  std::vector<std::string> paths;
};

/// Either a command to run, or an exit status with the text to print.
struct ParsedArgs {
  bool run = false;
  Command command;
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

/// The usage lines, ending in a line feed.
extern const char kUsage[];

/// Parses the arguments after the program name:
///   diff [--json] [--stat] [-l|--long] [--map OLD=NEW]... OLD NEW
///   sbom [--timestamp] [--name NAME [--version VERSION] [--type TYPE]]
///        [--format cyclonedx|spdx] REPORT
///   check --allow FILE... [--format text|sarif [--category NAME]
///         [--uri-prefix DIR]] REPORT
///   packages [--root DIR] [--under PATH] [--unowned | --changed] [--json]
///            REPORT
///   -h | --help | --version
/// An option's value is the next argument or follows '=' (--map=OLD=NEW,
/// --name=NAME). Options may come before or after the paths; "--" ends
/// them. -h or --help anywhere gives the help on standard output and status 0; --version the
/// version; anything else that does not fit gives a message and the usage
/// on standard error and status 2.
ParsedArgs ParseArgs(const std::vector<std::string>& args, std::string_view version);

/// Parses SOURCE_DATE_EPOCH: decimal digits, seconds since 1970 in UTC.
bool ParseEpoch(std::string_view text, time_t* t);

}  // namespace tessary::report_tool
