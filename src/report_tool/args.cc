#include "report_tool/args.h"

namespace tessary::report_tool {

const char kUsage[] =
    "usage: tessary-report diff [--json] [--stat] [-l] [--map OLD=NEW]... OLD NEW\n"
    "       tessary-report sbom [--timestamp] REPORT\n"
    "       tessary-report --help | --version\n";

namespace {

constexpr char kHelp[] =
    "\n"
    "Compares tessary reports (about_binary.json) and exports them.\n"
    "\n"
    "  diff OLD NEW    the paths added (A), removed (D), changed (M), moved (R) and\n"
    "                  moved and changed (RM) between two detailed reports, or the\n"
    "                  ids added and removed when either is brief; exit status 0\n"
    "                  when the same, 1 when different, 2 on trouble\n"
    "    --json        the same as one JSON document\n"
    "    --stat        how many of each kind instead, a line each (with --json,\n"
    "                  a document of the counts)\n"
    "    -l, --long    the ids on A, D and R lines too\n"
    "    --map OLD=NEW compare the old report's folder (or file) OLD as NEW;\n"
    "                  repeatable\n"
    "  sbom REPORT     a CycloneDX 1.6 JSON document of a detailed report, the\n"
    "                  same for the same report\n"
    "    --timestamp   add metadata.timestamp: SOURCE_DATE_EPOCH when set, else now\n"
    "\n"
    "See tessary-report(1).\n";

ParsedArgs Misuse(const std::string& text) {
  ParsedArgs p;
  p.status = 2;
  p.err = "tessary-report: " + text + "\n" + kUsage;
  return p;
}

}  // namespace

ParsedArgs ParseArgs(const std::vector<std::string>& args, std::string_view version) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "-h" || a == "--help") {
      ParsedArgs p;
      p.out = std::string(kUsage) + kHelp;
      return p;
    }
  }
  if (args.empty()) return Misuse("no command");
  if (args[0] == "--version") {
    ParsedArgs p;
    p.out = "tessary-report " + std::string(version) + "\n";
    return p;
  }
  ParsedArgs p;
  const std::string& name = args[0];
  if (name == "diff") {
    p.command.kind = Command::Kind::kDiff;
  } else if (name == "sbom") {
    p.command.kind = Command::Kind::kSbom;
  } else if (!name.empty() && name[0] == '-') {
    return Misuse("unknown option " + name + " (a command comes first: diff or sbom)");
  } else {
    return Misuse("unknown command \"" + name + "\" (expected diff or sbom)");
  }
  const bool diff = p.command.kind == Command::Kind::kDiff;
  bool options_done = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && diff && a == "--stat") {
      p.command.stat = true;
    } else if (!options_done && diff && (a == "-l" || a == "--long")) {
      p.command.long_ids = true;
    } else if (!options_done && diff && (a == "--map" || a.rfind("--map=", 0) == 0)) {
      if (a == "--map" && i + 1 == args.size()) return Misuse("diff: --map needs a value, OLD=NEW");
      std::string err;
      if (!AddPathMap(a == "--map" ? args[++i] : a.substr(6), &p.command.maps, &err)) {
        return Misuse("diff: " + err);
      }
    } else if (!options_done && diff && a == "--json") {
      p.command.json = true;
    } else if (!options_done && !diff && a == "--timestamp") {
      p.command.timestamp = true;
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      return Misuse(name + ": unknown option " + a);
    } else {
      p.command.paths.push_back(a);
    }
  }
  const size_t want = diff ? 2 : 1;
  if (p.command.paths.size() != want) {
    return Misuse(name + ": expected " + (diff ? "two reports, OLD and NEW" : "one report") +
                  ", got " + std::to_string(p.command.paths.size()));
  }
  p.run = true;
  return p;
}

bool ParseEpoch(std::string_view text, time_t* t) {
  if (text.empty() || text.size() > 18) return false;
  long long v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *t = static_cast<time_t>(v);
  return true;
}

}  // namespace tessary::report_tool
