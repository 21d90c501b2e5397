// Fuzzes the option parser. The input is an argument vector, the arguments
// separated by zero bytes; the first one is the program name.
//
// Whatever the arguments, parsing returns either usable options and nothing
// to print, or the text to print and an exit status of 0 (help or version),
// 1 (no path) or 2 (a bad option) with the texts that go with it. Parsing the same
// arguments again gives the same result, and the options that came out,
// spelled in either of the canonical forms, parse to themselves.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "check.h"

namespace {

using tessary::cli::ArgsResult;
using tessary::cli::RunOptions;

using fuzz::Check;

bool Same(const ArgsResult& a, const ArgsResult& b) {
  return a.ok == b.ok && a.options == b.options && a.log_message == b.log_message &&
         a.out_text == b.out_text && a.err_text == b.err_text && a.exit_status == b.exit_status;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

void CheckCanonicalForms(std::string_view argv0, const RunOptions& o) {
  const std::string brief = o.Brief ? "true" : "false";
  std::vector<std::string> joined = {"-path=" + o.Path, "-out_path=" + o.OutPath,
                                     "-jobs=" + std::to_string(o.Jobs), "-brief=" + brief,
                                     "-cache=" + o.Cache,
                                     std::string("-digests=") + (o.Digests ? "true" : "false"),
                                     std::string("-archives=") + (o.Archives ? "true" : "false"),
                                     "-archive_depth=" + std::to_string(o.ArchiveDepth),
                                     "-archive_ratio=" + std::to_string(o.ArchiveRatio),
                                     "-archive_bytes=" + std::to_string(o.ArchiveBytes)};
  for (const std::string& p : o.Exclude) joined.push_back("-exclude=" + p);
  const ArgsResult a = tessary::cli::ParseArgList(argv0, joined);
  Check(a.ok && a.options == o, "joined canonical form parses to the same options");

  std::vector<std::string> separate = {"--out_path", o.OutPath, "--jobs", std::to_string(o.Jobs),
                                       "--cache", o.Cache, "--path", o.Path};
  if (!o.Brief) separate.push_back("--brief=false");
  if (o.Digests) separate.push_back("--digests");
  if (o.Archives) separate.push_back("--archives");
  separate.insert(separate.end(), {"--archive_depth", std::to_string(o.ArchiveDepth),
                                   "--archive_ratio", std::to_string(o.ArchiveRatio),
                                   "--archive_bytes", std::to_string(o.ArchiveBytes)});
  for (const std::string& p : o.Exclude) separate.insert(separate.end(), {"--exclude", p});
  const ArgsResult b = tessary::cli::ParseArgList(argv0, separate);
  Check(b.ok && b.options == o, "separate canonical form parses to the same options");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  size_t begin = 0;
  for (;;) {
    const size_t zero = input.find('\0', begin);
    pieces.emplace_back(input.substr(begin, zero == std::string_view::npos ? zero : zero - begin));
    if (zero == std::string_view::npos) break;
    begin = zero + 1;
  }
  const std::string argv0 = pieces.front();
  const std::vector<std::string> args(pieces.begin() + 1, pieces.end());

  const ArgsResult r = tessary::cli::ParseArgList(argv0, args);
  if (r.ok) {
    Check(r.out_text.empty() && r.err_text.empty() && r.log_message.empty() && r.exit_status == 0,
          "usable options come with nothing to print");
    Check(!r.options.Path.empty(), "usable options have a path");
    CheckCanonicalForms(argv0, r.options);
  } else {
    Check(r.err_text.empty() != r.out_text.empty(), "a refusal has text for one stream");
    Check(r.out_text.empty() || r.exit_status == 0, "only the version goes to standard output");
    switch (r.exit_status) {
      case 0:
        Check(r.log_message.empty() &&
                  (r.out_text.empty() ? r.err_text == tessary::cli::UsageText(argv0)
                                      : r.out_text == "tessary " TESSARY_VERSION "\n"),
              "help prints the usage, or the version is printed");
        break;
      case 1:
        Check(r.log_message == "Error: the --path is required." &&
                  r.err_text == tessary::cli::DefaultsListing(),
              "a missing path logs the error and prints the defaults");
        break;
      case 2: {
        const std::string usage = tessary::cli::UsageText(argv0);
        Check(r.log_message.empty() && EndsWith(r.err_text, "\n" + usage) &&
                  r.err_text.size() > usage.size() + 1,
              "a bad option prints a message and the usage");
        break;
      }
      default:
        Check(false, "exit status is 0, 1 or 2");
    }
  }
  Check(Same(r, tessary::cli::ParseArgList(argv0, args)), "parsing is deterministic");
  return 0;
}
