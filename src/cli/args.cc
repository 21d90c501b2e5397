#include "cli/args.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "base/glob.h"
#include "base/quote.h"
#include "base/terminal_escape.h"

namespace tessary::cli {
namespace {

/// How an option's value is written and read; a list's values are added to
/// it each time the option is given. A count is an int64 above zero.
enum class Kind { kString, kInt64, kCount, kBool, kList };

/// What the options set: the run's options, and -version, which asks for no
/// run at all.
struct Settings : RunOptions {
  bool Version = false;
};

/// One registered option as the parser and the usage listing see it. Only
/// the member pointer for its kind is set.
struct FlagSpec {
  std::string_view name;
  Kind kind;
  std::string_view usage;
  std::string Settings::*text = nullptr;
  std::int64_t Settings::*number = nullptr;
  bool Settings::*toggle = nullptr;
  std::vector<std::string> Settings::*list = nullptr;
};

/// Sorted by name, the order the listing uses; lookups are by name.
const FlagSpec kFlags[] = {
    {"archive_bytes", Kind::kCount,
     "With -archives, stop in an archive of the tree once it expands to more than this many bytes, "
     "the archives inside it included.",
     nullptr, &RunOptions::ArchiveBytes, nullptr},
    {"archive_depth", Kind::kCount,
     "With -archives, look inside archives this many deep: an archive of the tree is 1, one inside "
     "it 2.",
     nullptr, &RunOptions::ArchiveDepth, nullptr},
    {"archive_ratio", Kind::kCount,
     "With -archives, stop in an archive of the tree once it expands, the archives inside it "
     "included, past 64 MiB and to more than this many times its own size.",
     nullptr, &RunOptions::ArchiveRatio, nullptr},
    {"archives", Kind::kBool,
     "Look inside the archives met, known by their content: tar, also compressed, zip, ar and "
     ".deb, rpm, cpio, ISO 9660, 7z, squashfs, OCI and docker images. Each selected member is an "
     "entry, named ARCHIVE//MEMBER. Nothing is unpacked to disk.",
     nullptr, nullptr, &RunOptions::Archives},
    {"brief", Kind::kBool, "Enable brief file info, only hashcode. (default true)", nullptr,
     nullptr, &RunOptions::Brief},
    {"cache", Kind::kString,
     "Remember each file's status and fingerprint in this file, so that the next scan reads only "
     "what changed.",
     &RunOptions::Cache, nullptr, nullptr},
    {"digests", Kind::kBool,
     "Give each file's SHA-256, SHA-1 and MD5, its blob id in a SHA-256 git repository, and its "
     "size, from the same read as its fingerprint. Needs -brief=false.",
     nullptr, nullptr, &RunOptions::Digests},
    {"exclude", Kind::kList,
     "Leave out what `pattern` matches below the scan path: a directory is not read, a file is not "
     "listed. A pattern with a / is matched from the scan path, one without against a name at any "
     "depth; * and ? match within a name, ** any number of names. May be given more than once.",
     nullptr, nullptr, nullptr, &RunOptions::Exclude},
    {"jobs", Kind::kInt64, "【选填】线程并发数，默认8k，必须小于10000，一般使用默认值即可.",
     nullptr, &RunOptions::Jobs, nullptr},
    {"out_path", Kind::kString, "【选填】二进制文件输出路径，默认当前目录.", &RunOptions::OutPath,
     nullptr, nullptr},
    {"path", Kind::kString, "【必填】制定扫描路径，可以是目录，也可以是文件路径.",
     &RunOptions::Path, nullptr, nullptr},
    {"version", Kind::kBool, "Print the version and exit.", nullptr, nullptr, &Settings::Version},
};

/// What -version prints, in the form tessary-report --version has.
constexpr std::string_view kVersionLine = "tessary " TESSARY_VERSION "\n";

/// The option named `name`, or null when there is none.
const FlagSpec* FindFlag(std::string_view name) {
  for (const FlagSpec& flag : kFlags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

/// Why a number was refused.
enum class NumError { kNone, kSyntax, kRange };

/// A parsed number or the reason there is none.
template <typename T>
struct Number {
  T value = 0;
  NumError error = NumError::kNone;
};

/// Lower case for an ASCII letter. Other bytes may change too, but never
/// into a letter, so comparing the result with a letter stays exact.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

/// Whether underscores in `s` only separate digits (or follow a base
/// prefix), so "1_000" and "0x_1f" pass while "_1", "1_" and "1__0" do not.
bool UnderscoreOk(std::string_view s) {
  // What came last: '^' the start, '0' a digit or base prefix, '_' an
  // underscore, '!' anything else.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

/// An unsigned number whose base comes from its prefix: 0x, 0o, 0b (only
/// with something after them), else a leading 0 for octal, else decimal.
/// Overflow is reported at the digit where it happens, before any later
/// character is looked at.
Number<std::uint64_t> ParseUnsignedAnyBase(std::string_view s) {
  if (s.empty()) return {0, NumError::kSyntax};
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    const char second = s.size() >= 3 ? Lower(s[1]) : '\0';
    if (second == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (second == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (second == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t cutoff = kMax / base + 1;  // smallest n with n*base > kMax
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : s) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a') + 10;
    } else {
      return {0, NumError::kSyntax};
    }
    if (digit >= base) return {0, NumError::kSyntax};
    if (n >= cutoff) return {kMax, NumError::kRange};
    n *= base;
    const std::uint64_t next = n + digit;
    if (next < n) return {kMax, NumError::kRange};
    n = next;
  }
  if (underscores && !UnderscoreOk(whole)) return {0, NumError::kSyntax};
  return {n, NumError::kNone};
}

/// A signed 64-bit number: an optional sign, then as ParseUnsignedAnyBase.
Number<std::int64_t> ParseInt64(std::string_view s) {
  if (s.empty()) return {0, NumError::kSyntax};
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const Number<std::uint64_t> magnitude = ParseUnsignedAnyBase(s);
  if (magnitude.error == NumError::kSyntax) return {0, NumError::kSyntax};
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (!negative && magnitude.value >= kLimit) return {0, NumError::kRange};
  if (negative && magnitude.value > kLimit) return {0, NumError::kRange};
  // Negating in unsigned arithmetic keeps -2^63 representable.
  const std::uint64_t bits = negative ? ~magnitude.value + 1 : magnitude.value;
  return {static_cast<std::int64_t>(bits), NumError::kNone};
}

/// The accepted spellings of a boolean; anything else is refused.
std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return std::nullopt;
}

std::string_view NumErrorText(NumError error) {
  return error == NumError::kRange ? "value out of range" : "parse error";
}

/// Stores `value` into the option `flag`; on refusal, the complete message.
std::optional<std::string> SetValue(Settings& options, const FlagSpec& flag,
                                    std::string_view value) {
  const std::string name(flag.name);
  switch (flag.kind) {
    case Kind::kBool: {
      const std::optional<bool> parsed = ParseBool(value);
      if (!parsed) {
        return "invalid boolean value " + base::Quote(value) + " for -" + name + ": parse error";
      }
      options.*flag.toggle = *parsed;
      return std::nullopt;
    }
    case Kind::kInt64:
    case Kind::kCount: {
      const Number<std::int64_t> parsed = ParseInt64(value);
      if (parsed.error != NumError::kNone) {
        return "invalid value " + base::Quote(value) + " for flag -" + name + ": " +
               std::string(NumErrorText(parsed.error));
      }
      if (flag.kind == Kind::kCount && parsed.value <= 0) {
        return "invalid value " + base::Quote(value) + " for flag -" + name +
               ": must be greater than 0";
      }
      options.*flag.number = parsed.value;
      return std::nullopt;
    }
    case Kind::kString:
      options.*flag.text = std::string(value);
      return std::nullopt;
    case Kind::kList: {
      base::Glob glob;
      std::string why;
      if (!base::Glob::Compile(value, &glob, &why)) {
        return "invalid value " + base::Quote(value) + " for flag -" + name + ": " + why;
      }
      (options.*flag.list).emplace_back(value);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

/// The default of `flag` as the listing shows it, or empty when it is the
/// zero value, which the listing leaves out.
std::string ShownDefault(const FlagSpec& flag) {
  const Settings defaults;
  switch (flag.kind) {
    case Kind::kBool:
      return defaults.*flag.toggle ? "true" : "";
    case Kind::kInt64:
    case Kind::kCount:
      return defaults.*flag.number != 0 ? std::to_string(defaults.*flag.number) : "";
    case Kind::kString:
      return (defaults.*flag.text).empty() ? "" : base::Quote(defaults.*flag.text);
    case Kind::kList:
      return "";
  }
  return "";
}

/// The name of an option's value in the listing, and its usage without the
/// back quotes that mark the name in it, as Go's flag.UnquoteUsage has them.
std::pair<std::string, std::string> UnquoteUsage(const FlagSpec& flag) {
  std::string usage(flag.usage);
  if (const size_t open = usage.find('`'); open != std::string::npos) {
    if (const size_t close = usage.find('`', open + 1); close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      usage.erase(close, 1);
      usage.erase(open, 1);
      return {std::move(name), std::move(usage)};
    }
  }
  switch (flag.kind) {
    case Kind::kBool:
      return {"", std::move(usage)};
    case Kind::kInt64:
    case Kind::kCount:
      return {"int", std::move(usage)};
    case Kind::kString:
      return {"string", std::move(usage)};
    case Kind::kList:
      return {"value", std::move(usage)};
  }
  return {"", std::move(usage)};
}

/// A bad command line: the message, then the usage, and status 2.
ArgsResult Failure(std::string_view argv0, std::string_view message) {
  ArgsResult result;
  result.err_text = std::string(message) + "\n" + UsageText(argv0);
  result.exit_status = 2;
  return result;
}

/// The echo's lines for -archives and its limits: the switch when it is
/// true, a limit when it is not its default.
std::string ArchiveLines(const RunOptions& options) {
  const RunOptions defaults;
  std::string lines = options.Archives ? "archives:  true\n" : "";
  const auto limit = [&lines](const char* label, int64_t value, int64_t by_default) {
    if (value != by_default) lines += std::string(label) + ":  " + std::to_string(value) + "\n";
  };
  limit("archive_depth", options.ArchiveDepth, defaults.ArchiveDepth);
  limit("archive_ratio", options.ArchiveRatio, defaults.ArchiveRatio);
  limit("archive_bytes", options.ArchiveBytes, defaults.ArchiveBytes);
  return lines;
}

/// The echo's line for each -exclude pattern, in the order given.
std::string ExcludeLines(const std::vector<std::string>& patterns) {
  std::string lines;
  for (const std::string& p : patterns) lines += "exclude:  " + base::EscapeForTerminal(p) + "\n";
  return lines;
}

}  // namespace

ArgsResult ParseArgList(std::string_view argv0, const std::vector<std::string>& args) {
  Settings options;
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        ++next;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failure(argv0, "bad flag syntax: " + std::string(arg));
    }
    ++next;
    // The search starts after the first character so the name is never empty.
    std::optional<std::string_view> value;
    if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const FlagSpec* flag = FindFlag(name);
    if (flag == nullptr) {
      if (name == "h" || name == "help") {
        ArgsResult help;
        help.err_text = UsageText(argv0);
        help.exit_status = 0;
        return help;
      }
      return Failure(argv0, "flag provided but not defined: -" + std::string(name));
    }
    // Only the joined form gives a boolean a value, so "-brief false" leaves
    // "false" as the first non-option argument.
    if (flag->kind != Kind::kBool && !value && next < args.size()) value = args[next++];
    if (!value) {
      if (flag->kind != Kind::kBool) {
        return Failure(argv0, "flag needs an argument: -" + std::string(name));
      }
      value = "true";
    }
    if (std::optional<std::string> error = SetValue(options, *flag, *value)) {
      return Failure(argv0, *error);
    }
  }

  ArgsResult result;
  result.options = options;
  result.unread.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  // Asked for the version, the run needs no path, so none is missing.
  if (options.Version) {
    result.out_text = kVersionLine;
    result.exit_status = 0;
    return result;
  }
  if (options.Path.empty()) {
    result.log_message = "Error: the --path is required.";
    result.err_text = DefaultsListing();
    result.exit_status = 1;
    return result;
  }
  result.ok = true;
  return result;
}

std::string UnreadLine(const std::vector<std::string>& unread) {
  std::string line = "arguments not read:";
  for (const std::string& arg : unread) line += " " + base::Quote(arg);
  return line;
}

std::string UsageText(std::string_view argv0) {
  return "Usage of " + std::string(argv0) + ":\n" + DefaultsListing();
}

std::string DefaultsListing() {
  std::string out;
  for (const FlagSpec& flag : kFlags) {
    const auto [value_name, usage] = UnquoteUsage(flag);
    out += "  -";
    out += flag.name;
    if (!value_name.empty()) out += " " + value_name;
    out += "\n    \t";
    out += usage;
    if (const std::string shown = ShownDefault(flag); !shown.empty()) {
      out += " (default " + shown + ")";
    }
    out += "\n";
  }
  return out;
}

std::string EchoLines(const RunOptions& options) {
  return "path:  " + base::EscapeForTerminal(options.Path) +
         "\nout_path:  " + base::EscapeForTerminal(options.OutPath) +
         "\njobs:  " + std::to_string(options.Jobs) +
         "\nbrief:  " + (options.Brief ? "true" : "false") + "\n" +
         (options.Digests ? "digests:  true\n" : "") + ArchiveLines(options) +
         (options.Cache.empty() ? "" : "cache:  " + base::EscapeForTerminal(options.Cache) + "\n") +
         ExcludeLines(options.Exclude);
}

}  // namespace tessary::cli
