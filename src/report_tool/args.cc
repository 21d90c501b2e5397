#include "report_tool/args.h"

#include <algorithm>

#include "base/quote.h"
#include "base/utf8.h"
#include "report_tool/report_path.h"
#include "report_tool/sbom.h"

namespace tessary::report_tool {

const char kUsage[] =
    "usage: tessary-report diff [--json] [--stat] [-l] [--map OLD=NEW]... OLD NEW\n"
    "       tessary-report sbom [--timestamp] [--name NAME [--version VERSION]\n"
    "                           [--type TYPE]] [--format cyclonedx|spdx]\n"
    "                           [--root DIR [--under PATH]] REPORT\n"
    "       tessary-report check --allow FILE [--allow FILE]...\n"
    "                            [--format text|sarif [--category NAME]\n"
    "                            [--uri-prefix DIR]] REPORT\n"
    "       tessary-report packages [--root DIR] [--under PATH]\n"
    "                               [--unowned | --changed] [--json] REPORT\n"
    "       tessary-report --help | --version\n";

namespace {

constexpr char kHelp[] =
    "\n"
    "Compares tessary reports (about_binary.json), exports them, checks them\n"
    "against allow files and names the packages their binaries come from.\n"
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
    "    --name NAME   add metadata.component, what was scanned: NAME, of --type\n"
    "                  (default file for a scan of one file, else application)\n"
    "                  and --version when given\n"
    "    --format F    cyclonedx (the default) or spdx, an SPDX 2.3 JSON document\n"
    "                  of a report made with tessary -digests\n"
    "    --root DIR    add the packages of the dpkg database of the root file\n"
    "                  system DIR that own the files, with their package URLs,\n"
    "                  each tied to its files\n"
    "    --under PATH  where the report's scan path is in DIR (default /)\n"
    "  check REPORT    the binaries of a report that no allow file (--allow FILE,\n"
    "                  one or more) allows by id or path pattern, one line each;\n"
    "                  exit status 0 when none, 1 when some, 2 on trouble\n"
    "    --format F    text (the default) or sarif, a SARIF 2.1.0 log\n"
    "    --category NAME  the log's category in GitHub code scanning\n"
    "    --uri-prefix DIR where the scanned tree is in the repository\n"
    "  packages REPORT the package of each binary of a detailed report of a root\n"
    "                  file system, from the root's dpkg database, one line each:\n"
    "                  path, packages, versions and architectures, - for none\n"
    "    --root DIR    the root (default /)\n"
    "    --under PATH  where the report's scan path is in the root (default /)\n"
    "    --unowned     only the binaries no package owns; exit status 0 when\n"
    "                  none, 1 when some, 2 on trouble\n"
    "    --changed     only those whose MD5 differs from their package's, of a\n"
    "                  report made with tessary -digests; the same statuses\n"
    "    --json        the same as one JSON document\n"
    "\n"
    "See tessary-report(1).\n";

ParsedArgs Misuse(const std::string& text) {
  // `run` stays false, which tells the caller to use `status` and `err` instead of `command`.
  ParsedArgs p;
  p.status = 2;
  p.err = "tessary-report: " + text + "\n" + kUsage;
  return p;
}

// Whether `a` is one of the options of `kind` that take a value, joined
// with '=' or not.
bool IsValueOption(Command::Kind kind, std::string_view a) {
  const std::string_view option = a.substr(0, a.find('='));
  switch (kind) {
    case Command::Kind::kSbom:
      return option == "--name" || option == "--version" || option == "--type" ||
             option == "--format" || option == "--root" || option == "--under";
    case Command::Kind::kCheck:
      return option == "--allow" || option == "--format" || option == "--category" ||
             option == "--uri-prefix";
    case Command::Kind::kPackages:
      return option == "--root" || option == "--under";
    case Command::Kind::kDiff:
      break;
  }
  return false;
}

// Sets single-valued `*field` to `value` unless it is set already.
bool SetOnce(std::string* field, const std::string& option, const std::string& value,
             std::string* err) {
  // Empty stands for not given, which works because TakeValue refuses empty values before it gets
  // here.
  if (!field->empty()) {
    *err = option + " is given twice";
    return false;
  }
  *field = value;
  return true;
}

// Takes the value of the option at args[*i], after its '=' or else the
// next argument, into `*c`.
bool TakeValue(const std::vector<std::string>& args, size_t* i, Command* c, std::string* err) {
  const std::string& a = args[*i];
  const size_t eq = a.find('=');
  const std::string option = a.substr(0, eq);
  std::string value;
  if (eq != std::string::npos) {
    value = a.substr(eq + 1);
  } else if (*i + 1 < args.size()) {
    value = args[++*i];
  } else {
    *err = option + " needs a value";
    return false;
  }
  if (value.empty()) {
    *err = option + " needs a value, not an empty one";
    return false;
  }
  if (option == "--allow") {
    c->allow.push_back(value);
    return true;
  }
  // Paths of the file system, which may be any bytes.
  if (option == "--root") return SetOnce(&c->root, option, value, err);
  if (option == "--under") return SetOnce(&c->under, option, value, err);
  // The rest are written into documents, which are UTF-8.
  if (!base::IsValidUtf8(value)) {
    *err = option + " " + base::Quote(value) + " is not valid UTF-8";
    return false;
  }
  if (option == "--format" && c->kind == Command::Kind::kSbom) {
    if (value != "cyclonedx" && value != "spdx") {
      *err = "--format takes cyclonedx or spdx, not " + base::Quote(value);
      return false;
    }
    return SetOnce(&c->format, option, value, err);
  }
  if (option == "--format") {
    if (value != "text" && value != "sarif") {
      *err = "--format takes text or sarif, not " + base::Quote(value);
      return false;
    }
    return SetOnce(&c->format, option, value, err);
  }
  if (option == "--category") return SetOnce(&c->category, option, value, err);
  if (option == "--uri-prefix") {
    // A path of the repository, as report paths are of the tree.
    std::string dir = value;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!IsTreePath(dir)) {
      *err = "--uri-prefix takes a relative path in the repository, such as vendor/tree, not " +
             base::Quote(value);
      return false;
    }
    return SetOnce(&c->uri_prefix, option, dir, err);
  }
  if (option == "--type") {
    if (std::find(kComponentTypes.begin(), kComponentTypes.end(), value) ==
        kComponentTypes.end()) {
      std::string types;
      for (const std::string_view t : kComponentTypes) {
        types += (types.empty() ? "" : ", ") + std::string(t);
      }
      *err = "--type takes a CycloneDX component type (" + types + "), not " + base::Quote(value);
      return false;
    }
    return SetOnce(&c->type, option, value, err);
  }
  return SetOnce(option == "--name" ? &c->name : &c->version, option, value, err);
}

// What an option given needs and lacks, or what options given do not go
// together; empty when nothing.
std::string MissingOption(const Command& c) {
  if (c.kind == Command::Kind::kSbom && c.name.empty()) {
    if (!c.version.empty()) return "--version needs --name";
    if (!c.type.empty()) return "--type needs --name";
  }
  if (c.kind == Command::Kind::kSbom && c.root.empty() && !c.under.empty()) {
    return "--under needs --root";
  }
  if (c.kind == Command::Kind::kCheck && c.allow.empty()) return "no allow file: --allow FILE";
  if (c.kind == Command::Kind::kCheck && c.format != "sarif") {
    if (!c.category.empty()) return "--category needs --format sarif";
    if (!c.uri_prefix.empty()) return "--uri-prefix needs --format sarif";
  }
  if (c.unowned && c.changed) return "--unowned and --changed cannot be given together";
  return "";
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
  } else if (name == "check") {
    p.command.kind = Command::Kind::kCheck;
  } else if (name == "packages") {
    p.command.kind = Command::Kind::kPackages;
  } else if (!name.empty() && name[0] == '-') {
    return Misuse("unknown option " + name +
                  " (a command comes first: diff, sbom, check or packages)");
  } else {
    return Misuse("unknown command \"" + name + "\" (expected diff, sbom, check or packages)");
  }
  const bool diff = p.command.kind == Command::Kind::kDiff;
  const bool sbom = p.command.kind == Command::Kind::kSbom;
  const bool packages = p.command.kind == Command::Kind::kPackages;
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
    } else if (!options_done && (diff || packages) && a == "--json") {
      p.command.json = true;
    } else if (!options_done && packages && a == "--unowned") {
      p.command.unowned = true;
    } else if (!options_done && packages && a == "--changed") {
      p.command.changed = true;
    } else if (!options_done && sbom && a == "--timestamp") {
      p.command.timestamp = true;
    } else if (!options_done && IsValueOption(p.command.kind, a)) {
      std::string err;
      if (!TakeValue(args, &i, &p.command, &err)) return Misuse(name + ": " + err);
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
  if (const std::string missing = MissingOption(p.command); !missing.empty()) {
    return Misuse(name + ": " + missing);
  }
  if (packages && p.command.root.empty()) p.command.root = "/";
  if (packages && p.command.under.empty()) p.command.under = "/";
  p.run = true;
  return p;
}

bool ParseEpoch(std::string_view text, time_t* t) {
  // At most 18 digits give 999999999999999999, below the 9223372036854775807 a 64-bit long long
  // holds, so the sum cannot overflow. Leading zeros count toward the limit too.
  if (text.empty() || text.size() > 18) return false;
  long long v = 0;
  for (const char c : text) {
    // A sign, a blank or a point fails here, with `*t` left as it was.
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *t = static_cast<time_t>(v);
  return true;
}

}  // namespace tessary::report_tool
