// Helpers shared by the tests: scratch directories, files, and running
// programs with their output captured.
#pragma once

#include <cstdint>
#include <array>
#include <ctime>
#include <sys/stat.h>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/blob_id.h"
#include "business_cus/select.h"
#include "config/config.h"

namespace tessary::testing {

/// The options' defaults listing, as the program writes it.
extern const std::string kDefaultsListing;

/// `t` as a local "YYYY-MM-DD HH:MM:SS", the form of a report's times.
std::string LocalTime(time_t t);

/// The configuration parsed from the built-in document, made once.
const config::Config& BuiltInConfig();

/// Whether TESSARY_TEST_REQUIRE, names separated by commas, names `what`:
/// a configuration the suite runs in (such as "root" or "unprivileged")
/// where the tests that need it must run rather than skip.
bool Required(std::string_view what);

/// Skips the test for `why`, a text, because it needs the configuration
/// `what`; fails it instead where that configuration is Required, so that
/// a run meant to cover the test cannot pass over it.
#define TESSARY_SKIP_UNLESS(what, why)                                         \
  do {                                                                         \
    if (::tessary::testing::Required(what)) {                                  \
      GTEST_FAIL() << "skipped where " << (what) << " is required: " << (why); \
    }                                                                          \
    GTEST_SKIP() << (why);                                                     \
  } while (0)

/// Waits until what was written so far is old enough for a scan begun now
/// to record it in its cache (business_cus::SettledBefore).
void Settle();

/// The selection rules of the built-in configuration, with no -exclude.
business_cus::SelectionRules BuiltInRules();

/// A fresh directory under $TMPDIR (or /tmp), removed at the end of the test
/// unless the test failed, in which case it is kept and its path printed.
class TempDir {
 public:
  TempDir();
  /// A directory in memory (/dev/shm) when that has room for `bytes` twice
  /// over, else as above: there a big file costs no disk, and a hole in a
  /// sparse file reads as zeros without filling the page cache.
  explicit TempDir(uint64_t bytes);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// `rel` below this directory.
  std::string Sub(std::string_view rel) const;

 private:
  std::string path_;
};

/// Writes `bytes` to `path`, creating missing parent directories.
void WriteFile(const std::string& path, std::string_view bytes);

/// The whole content of `path`; fails the test when it cannot be read.
std::string ReadFile(const std::string& path);

/// Whether `path` exists (without following a final link).
bool Exists(const std::string& path);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

/// A started program whose output is collected when it is finished.
struct Child {
  int pid = -1;
  int out = -1;  // read ends of its standard output and error
  int err = -1;
};

/// Starts `argv` as Run does, without waiting for it.
Child Spawn(const std::vector<std::string>& argv, const std::string& cwd = "",
            const std::string& argv0 = "");

/// Reads the child's output to its end and waits for it. `before_reaping`,
/// when given, is called with its pid once it has exited, while /proc still
/// shows it.
RunResult Finish(Child* child, const std::function<void(int pid)>& before_reaping = {});

/// Runs `argv` (argv[0] is looked up on PATH when it has no slash) in `cwd`
/// (empty: the current directory), with standard input from /dev/null, and
/// waits for it. `argv0` replaces argv[0] as the program sees it when not
/// empty.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd = "",
              const std::string& argv0 = "");

/// The path of the tessary binary under test.
std::string TessaryBinary();

/// A fingerprint as 40 lower-case hexadecimal digits.
std::string Hex(const base::BlobId& digest);

/// The path of the tessary-report binary under test ($TESSARY_REPORT_BINARY
/// when set).
std::string TessaryReportBinary();

/// `git hash-object PATH`, without the line feed.
std::string GitHashObject(const std::string& path);

// ---------------------------------------------------------------------------
// Runs of the built binary and what they are expected to write.

inline const std::string kStart = "<time> tessary start.\n";
inline const std::string kDone = "<time> tessary successful.\n";
inline const std::string kReport = "about_binary.json";
inline const std::string kElf = "\x7f" "ELF\x02\x01\x01";  // the ELF magic, no zero byte

/// The four lines that echo the options.
std::string Echo(const std::string& path, const std::string& out_path = "", int64_t jobs = 8000,
                 bool brief = true);

/// A report whose "build" member is `build` (a JSON value at the nesting of
/// the member).
std::string Report(const std::string& build);

/// The brief report of `ids`; "build" is null when there are none.
std::string BriefReport(const std::vector<std::string>& ids);

struct ReportEntry {
  std::string created_time;
  std::string file_path;
  std::string id;
};

/// The detailed report of `entries`; "build" is null when there are none.
std::string DetailedReport(const std::vector<ReportEntry>& entries);

/// A file's ids and digests as the commands give them, run side by side:
/// `git hash-object`, the same in a repository made with
/// --object-format=sha256, md5sum, sha1sum, sha256sum and `stat -c %s`.
struct CommandDigests {
  std::string hashcode, gitoid_sha256, md5, sha1, sha256, size;
};
CommandDigests DigestsOf(const std::string& path);

/// The detailed report of a -digests scan of files of the given times,
/// paths and digests, the digests among the members in the order of their
/// names.
struct DigestsEntry {
  std::string created_time;
  std::string file_path;
  CommandDigests digests;
};
std::string DigestsReport(const std::vector<DigestsEntry>& entries);

/// Sets the access and modification times of `path` (not following a link).
void SetMtime(const std::string& path, time_t t);

/// The names in `dir`, dot files included, sorted.
std::vector<std::string> ListDir(const std::string& dir);

/// Sets the umask for its scope and restores the old one.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

/// The mode of `path` (not following a link).
mode_t ModeOf(const std::string& path);

/// Whether `path` is a directory (not following a link).
bool IsDir(const std::string& path);

/// Runs the binary with `args` in `cwd` behind `prefix` (a command that
/// execs the rest), its log times masked; a run that hangs is killed and
/// shows up as status 124.
RunResult RunTessary(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::string>& prefix = {});

/// `text` with every log prefix "YYYY/MM/DD HH:MM:SS " at a line's start
/// replaced by "<time> ".
std::string MaskLogTimes(std::string_view text);

/// A component of tessary-report's SBOM as written, for the path and the
/// bom-ref as they stand in JSON; the bom-ref is the path unless given.
std::string SbomComponent(const std::string& path_json, const std::string& id,
                          const std::string& ref_json = "");

}  // namespace tessary::testing
